// A page's writes between reloads. The settings object's record changes only
// when its notify thread reloads, so a write made before the reload of the
// page's previous one would start from a record without it and undo it. This
// keeps the words the page wrote until the loaded record shows them.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

template <class Record>
class CVXPendingRecord {
  static_assert(std::is_trivially_copyable_v<Record> && sizeof(Record) % 4 == 0 && sizeof(Record) <= 32 * 4);
  static constexpr int kWords = sizeof(Record) / 4;

 public:
  // The record as it now stands: `loaded`, with the page's writes that have
  // not been loaded yet on top.
  Record Current(const Record& loaded) {
    uint32_t now[kWords];
    std::memcpy(now, &loaded, sizeof now);
    for (int i = 0; i < kWords; ++i) {
      const uint32_t bit = uint32_t{1} << i;
      if (!(m_pending & bit)) continue;
      if (now[i] == m_written[i]) {
        m_pending &= ~bit;  // loaded: from now on the store decides
      } else {
        now[i] = m_written[i];
      }
    }
    Record out;
    std::memcpy(&out, now, sizeof out);
    return out;
  }

  // Writes the record as it now stands, edited by `edit`, through
  // `settings` (its loaded `m_record`, its `WriteRegistry`), and keeps what
  // went out. `edit` returns false to write nothing.
  template <class Settings, class Edit>
  void WriteEdited(Settings& settings, Edit edit) {
    const Record base = Current(settings.m_record);
    Record rec = base;
    if (edit(rec) && settings.WriteRegistry(&rec)) Wrote(base, rec);
  }

  // `written` went out, edited from `base` (what Current gave).
  void Wrote(const Record& base, const Record& written) {
    uint32_t from[kWords], to[kWords];
    std::memcpy(from, &base, sizeof from);
    std::memcpy(to, &written, sizeof to);
    for (int i = 0; i < kWords; ++i) {
      if (from[i] == to[i]) continue;
      m_written[i] = to[i];
      m_pending |= uint32_t{1} << i;
    }
  }

 private:
  uint32_t m_written[kWords] = {};
  uint32_t m_pending = 0;
};
