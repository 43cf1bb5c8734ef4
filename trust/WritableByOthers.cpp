/*
 * Judges an owner and mode the caller already has, without looking at the path itself, and words
 * the first broken rule as a sentence, ownership before mode.
 */
#include "trust/WritableByOthers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace vlxtrust {
namespace {

std::string octal(mode_t mode)
{
    // The mask caps the value at 07777, so four digits and the terminator fit.
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

} // namespace

std::string writableByOthers(const std::filesystem::path& path, uid_t owner, mode_t mode)
{
    if (owner != 0 && owner != ::geteuid())
        return path.string() + " belongs to user " + std::to_string(owner) + ", neither root nor the user running the program";
    if ((mode & (S_IWGRP | S_IWOTH)) != 0)
        return path.string() + " may be written by group or others (mode " + octal(mode) + ")";
    return {};
}

} // namespace vlxtrust
