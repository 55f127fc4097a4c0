#pragma once
// Short forms of the Morvane calls the tests make all the time; each expects
// the call to succeed and keeps the tests' lines about what they check.
#include <cstddef>

#include "morvane/morvane.h"

namespace morvane_test {

// The value under `key`, or null when absent or when the lookup failed.
inline const MorvaneValue* Find(const MorvaneValue* map, const char* key, std::size_t keyLength) {
  const MorvaneValue* value = nullptr;
  return MorvaneMapLookup(map, key, keyLength, &value) != 0 ? value : nullptr;
}

// The map's number of pairs, or 0 when it is no map.
inline std::size_t Count(const MorvaneValue* map) {
  std::size_t count = 0;
  return MorvaneMapGetCount(map, &count) != 0 ? count : 0;
}

// The calling thread's last failure; code MORVANE_OK when none is recorded.
inline MorvaneError LastError() {
  MorvaneError e{};
  e.size = sizeof e;
  if (MorvaneLastErrorGet(&e) != 1) e.code = MORVANE_OK;
  return e;
}

}  // namespace morvane_test
