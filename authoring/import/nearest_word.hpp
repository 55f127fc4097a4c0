#pragma once
// "Did you mean": the known word nearest to a mistyped one.
#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace vistrelle {

// Edits (insert, delete, replace) from `a` to `b`, letter case aside.
inline std::size_t EditDistance(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The candidate fewest edits away, if it is at most `maxEdits` away (and
// the word is no longer than a mistyped name can be); empty otherwise.
inline std::string_view NearestWord(std::string_view word, std::span<const std::string_view> candidates,
                                    std::size_t maxEdits = 2) {
  std::string_view best;
  if (word.size() > 64) return best;
  std::size_t bestDistance = maxEdits + 1;
  for (const std::string_view c : candidates)
    if (const std::size_t d = EditDistance(word, c); d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  return best;
}

}  // namespace vistrelle
