// A page's writes between reloads. The settings object's record changes only
// when its notify thread reloads, so a write made before the reload of the
// page's previous one would start from a record without it and undo it. This
// keeps the words the page wrote until the loaded record shows the last of
// them, or a value from another writer, which then stands.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

template <class Record>
class CVXPendingRecord {
  static_assert(std::is_trivially_copyable_v<Record> && sizeof(Record) % 4 == 0 && sizeof(Record) <= 32 * 4);
  static constexpr int kWords = sizeof(Record) / 4;
  // Own writes of one word still on their way: a slider dragged across its
  // whole range between two reloads.
  static constexpr int kSteps = 64;

 public:
  // The record as it now stands: `loaded`, with the page's writes that have
  // not been loaded yet on top.
  Record Current(const Record& loaded) {
    uint32_t now[kWords];
    std::memcpy(now, &loaded, sizeof now);
    for (int i = 0; i < kWords; ++i) {
      if ((m_pending & (uint32_t{1} << i)) && StillPending(i, now[i])) now[i] = m_written[i];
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
      const uint32_t bit = uint32_t{1} << i;
      if (m_pending & bit) {
        AddStep(i, m_written[i]);
      } else {
        m_shown[i] = from[i];
        m_steps[i].count = 0;
        m_pending |= bit;
      }
      m_written[i] = to[i];
    }
  }

 private:
  struct Steps {
    uint32_t value[kSteps];
    int count;
  };

  // Whether word `i`'s last write is still to come, given the word's value
  // in a loaded record. The store takes the page's writes in order: the value
  // it showed before, or an earlier own write, means the last one is on its
  // way; anything else is the last write itself or another writer's value.
  bool StillPending(int i, uint32_t shown) {
    if (shown == m_shown[i]) return true;
    Steps& steps = m_steps[i];
    for (int k = 0; k < steps.count; ++k) {
      if (steps.value[k] != shown) continue;
      // Loaded up to this write: what came before it is no longer the page's.
      m_shown[i] = shown;
      steps.count -= k + 1;
      std::memmove(steps.value, steps.value + k + 1, steps.count * sizeof(uint32_t));
      return true;
    }
    m_pending &= ~(uint32_t{1} << i);  // from now on the store decides
    return false;
  }

  // A full list forgets its oldest write: should a reload still show it, it
  // counts as another writer's.
  void AddStep(int i, uint32_t value) {
    Steps& steps = m_steps[i];
    if (steps.count == kSteps) {
      --steps.count;
      std::memmove(steps.value, steps.value + 1, steps.count * sizeof(uint32_t));
    }
    steps.value[steps.count++] = value;
  }

  uint32_t m_written[kWords] = {};  // each pending word's last write
  uint32_t m_shown[kWords] = {};    // its value in the store before the writes still to come
  Steps m_steps[kWords] = {};       // its own writes between the two, oldest first
  uint32_t m_pending = 0;
};
