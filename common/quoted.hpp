#pragma once
// Text from a file, quoted for a message a person reads on a terminal.
#include <cstddef>
#include <string>
#include <string_view>

namespace vistrelle {

// `text` between double quotes, safe to print: control characters (C0, DEL,
// C1), bytes that are not well-formed UTF-8, '"' and '\' become \xNN; the
// characters that reorder or hide text (bidirectional overrides, isolates and
// marks, zero-width characters, the byte-order mark) become \u{XXXX}. Other
// characters, CJK included, stay as they are. Longer texts are cut after
// `maxShown` bytes of the original (never inside a character) and end in "...".
std::string Quoted(std::string_view text, std::size_t maxShown = 60);

// The same text made safe to print without the quotes, for a value that
// stands alone (a name in a column, a whole message): control characters,
// ill-formed bytes and the characters that reorder or hide text are escaped
// as above, while '"' and '\' stay as they are, so that a message holding
// Quoted texts passes through unchanged. Not cut.
std::string Escaped(std::string_view text);

}  // namespace vistrelle
