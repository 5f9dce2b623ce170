// How both settings classes load and write their record: a reload replaces
// the object's copy with an accepted stored record and reports the changes;
// a setter writes a changed copy, never the object's own record.
#pragma once

#include <cstdint>
#include <cstring>

#include "settings_key.h"
#include "settings_records.h"
#include "settings_watcher.h"

template <class Record>
struct SettingsRecordRules {
  const wchar_t* valueName;
  bool (*accept)(const void* data, size_t size, Record* out);
  size_t (*changes)(const Record& before, const Record& after, SettingsChange* out);
  const char* loadedMessage;
};

template <class Settings, class Record, size_t kMaxChanges>
void ReloadSettingsRecord(Settings& settings, const SettingsRecordRules<Record>& rules, BOOL notify,
                          SettingsCallbackSlot slot) {
  uint8_t value[sizeof(Record)];
  DWORD size;
  Record stored;
  if (!ReadSettingsValue(rules.valueName, value, sizeof value, &size)) return;
  if (!rules.accept(value, size, &stored)) return;
  const Record before = settings.m_record;
  std::memcpy(&settings.m_record, &stored, sizeof stored);
  settings.WriteLog(rules.loadedMessage, kNoLogNumber, 0, FALSE);
  if (!notify) return;
  SettingsChange changes[kMaxChanges];
  ReportSettingsChanges(slot, changes, rules.changes(before, settings.m_record, changes));
}

// 0 without `feature` in the offered features (no feature test for 0).
template <class Settings, class Edit>
int WriteEditedCopy(Settings& settings, uint32_t feature, Edit edit) {
  if (feature && !(settings.m_record.features & feature)) return 0;
  auto rec = settings.m_record;
  edit(rec);
  return settings.WriteRegistry(&rec);
}
