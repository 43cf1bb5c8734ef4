#pragma once
// What the package check found about the package a run sends: who signed its manifest, or
// that it is unsigned. Front ends show it; the run record keeps the signer's key ID; the
// downgrade rule asks the unit's version only for a signed package (or a minimum version).
#include <string>

struct PackageTrust {
    bool checked = false;        // the package check has run for the bytes being sent
    bool signedPackage = false;  // accepted on a valid signature of a trusted key
    std::string signerKeyId;     // 16 upper-case hex digits; empty when unsigned
    std::string signerComment;   // the signature's trusted comment; empty when unsigned
};
