#pragma once
// Byte strings in the Windows ANSI code page (Windows-1252), as the message
// dialog and the copy component take their texts: conversion from and to
// Unicode, and the 255-byte limit of the toolkit's short strings.
#include <QString>

#include <string>

namespace dkx {

// Unicode to Windows-1252; characters without a code become "?".
std::string ToAnsi(const QString& text);
QString FromAnsi(const std::string& bytes);
// The first 255 bytes.
std::string CutShortString(const std::string& bytes);

}  // namespace dkx
