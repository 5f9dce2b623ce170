// Reads a registry tree of the running system into plain records, so the
// host can load it into the kernel model's driver key without the two sets
// of declarations meeting in one file.
#pragma once

#include <string>
#include <vector>

struct ImportedValue {
  std::u16string key;  // path below the imported key, "" for the key itself
  std::u16string name;
  unsigned type = 0;
  std::vector<unsigned char> data;
};

bool ImportRegistryTree(const std::u16string& path, std::vector<ImportedValue>* out);
