#pragma once
// Numbered file names and a file-size helper, used by the PDF and e-mail
// delivery. GetNextFileName keeps the names it has seen per folder, checked
// against the folder on every call (see FileNames.cpp); the other helpers
// keep no state.
//
// A file name is seen as folder (up to and including the last "/"), base
// (the file name part without its extension) and extension (the last "."
// of the file name part and what follows; empty without a ".").
#include <cstdint>
#include <string>

namespace dkx {

class MessageBoxPort;

// Counts a name up by one step like an odometer, from its last character:
// "9" -> "0", "Z" -> "A", "z" -> "a" carry into the character to the left
// (the first character's carry is dropped); any other character becomes the
// next byte value and stops. "D2612999" -> "D2613000", "Zz9" -> "Aa0",
// "Liste_9" -> "Liste`0". An empty name comes back unchanged.
std::string IncrementName(std::string name);

// The first name, starting with FileName itself, under which nothing exists
// (no file, folder, link or FIFO: none of them could be published as the
// output under that name, and a FIFO must never be opened): the base is counted up
// with IncrementName while the name is taken. When the counting comes back
// to FileName, the error "Es konnte kein freier Dateiname gefunden werden."
// is shown through messages and the search goes on with "ERROR-" in front
// of the base. The name is only free at the moment of the check. The cost
// of a call does not grow with the number of numbered files already there.
std::string GetNextFileName(const std::string& FileName, MessageBoxPort& messages);

// The file's size in bytes divided by 2, rounded down; -1 when the file
// cannot be opened for reading and writing (missing, read-only, held under
// an exclusive lock by another process).
std::int32_t GetFileSizeWords(const std::string& FileName);

}  // namespace dkx
