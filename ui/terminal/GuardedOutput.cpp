/*
 * Treats a short write, a failed flush and a set error flag alike: each one ends the stream for
 * good.
 */
#include "ui/terminal/GuardedOutput.h"

bool GuardedOutput::write(std::string_view text)
{
    if (m_broken.load()) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), m_file) == text.size() && std::fflush(m_file) == 0 &&
                    !std::ferror(m_file);
    if (!ok) {
        m_broken.store(true);
        std::clearerr(m_file);
    }
    return ok;
}
