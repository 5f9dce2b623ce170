// Where the dynamics blocks read their parameters: a tree of keys holding
// named values, as the machine's registry does. The codes are the registry's
// own, so a caller sees the same result from every source.
#pragma once

#include <cstdint>
#include <memory>

namespace paramstatus {
constexpr long kOk = 0;
constexpr long kNotFound = 2;        // ERROR_FILE_NOT_FOUND
constexpr long kNoMemory = 8;        // ERROR_NOT_ENOUGH_MEMORY
constexpr long kPathTooLong = 206;   // ERROR_FILENAME_EXCED_RANGE
constexpr long kMoreData = 234;      // ERROR_MORE_DATA
}  // namespace paramstatus

// One open key.
class CParamKey {
 public:
  virtual ~CParamKey() = default;
  // Copies the value's data, of whatever type, into `data`; `size` holds the
  // room on entry and the data's length on return. Data longer than the room
  // fails with kMoreData and leaves `data` as it was.
  virtual long QueryValue(const wchar_t* name, void* data, uint32_t* size) const = 0;
};

class CParamSource {
 public:
  virtual ~CParamSource() = default;
  // Opens `path`, relative to the machine root, for reading.
  virtual long OpenKey(const wchar_t* path, std::unique_ptr<CParamKey>* key) const = 0;
};
