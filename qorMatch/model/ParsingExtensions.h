// ParsingExtensions.h (qormatch_model)
// The text reader of the colour files: rows of fields separated by "," or ";" (or tabs), one
// row a line.

#pragma once

#include <string>
#include <vector>

using CSVRow = std::vector<std::string>;
using CSVTable = std::vector<CSVRow>;

namespace ParsingExtensions
{
// Rows of the text. Empty fields inside a row are kept, an empty last field is not; blanks
// after a separator are skipped; quotes are plain characters; empty lines add no row.
CSVTable csvRows(const std::string& text);
// Rows of a text colour file: as csvRows, or, when the first line that holds anything has a
// tab and neither "," nor ";" (a spreadsheet's tab-separated text), fields separated by tabs
// alone, spaces after a tab skipped, empty fields kept.
CSVTable textRows(const std::string& text);
// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool isValidUTF8(const std::string& text);
// The bytes of a text colour file as UTF-8: UTF-16 of either byte order where its byte-order
// mark leads; else a leading UTF-8 byte-order mark is dropped, and bytes that are not UTF-8 are
// read as Windows-1252, as spreadsheets on Windows save plain text.
std::string utf8Text(const std::string& bytes);
}
