#pragma once
// Our own INI reader, with the observable rules of the Windows profile
// functions:
// - section and key names match without regard to (ASCII) case;
// - blanks (space, tab, vertical tab, form feed and ^Z, byte 26) around
//   lines, names and values are trimmed; CR and LF each end a line;
// - a NUL ends a name or a value, after the trimming;
// - the first of two equal keys counts, also when it has no "=" and so no
//   value; only the first section of a name counts;
// - ";" and "#" lines are no comments of their own, just keys that nobody
//   asks for;
// - one pair of matching quotes around a value is removed, and a value is
//   cut at 2047 characters.
// The file is read in pieces (see IniLines for its encodings) and each line
// looked at as it streams past, keeping no more of it than a name or a value
// can use: neither the file's size nor a line's length costs memory.

#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace scrivlet {

// The value of `key` in `section`, or nothing when the section, the key or
// the key's "=" is missing.
std::optional<std::string> FindIniValue(std::istream& in, std::string_view section,
                                        std::string_view key);

}  // namespace scrivlet
