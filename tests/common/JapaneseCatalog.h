#pragma once
// The build's Japanese catalog in use while the object lives, as under a Japanese locale.
// Needs VLX_LOCALE_BUILD_DIR, the build's folder of compiled catalogs.
#include "platform/Language.h"

#include <gtest/gtest.h>

namespace testsupport {

class JapaneseCatalog {
public:
    JapaneseCatalog()
    {
        const auto catalog = vlx::MessageCatalog::load(VLX_LOCALE_BUILD_DIR "/ja/LC_MESSAGES/vlx730nane-firmupdate.mo");
        EXPECT_TRUE(catalog);
        vlx::SetTranslationCatalog(catalog, "ja");
    }
    ~JapaneseCatalog() { vlx::SetTranslationCatalog(nullptr, ""); }
    JapaneseCatalog(const JapaneseCatalog&) = delete;
    JapaneseCatalog& operator=(const JapaneseCatalog&) = delete;
};

} // namespace testsupport
