// The key, signature and manifest readers refuse every malformed file, each with its reason,
// the base64 decoder takes only canonical text, and the digests streamed from a file are
// those of its bytes.
#include "tests/common/ScratchFolder.h"
#include "trust/Base64.h"
#include "trust/Digests.h"
#include "trust/Manifest.h"
#include "trust/MinisignFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <span>
#include <string>

using namespace vlxtrust;

namespace {

// A key file of minisign: key ID CF35854777983B61.
const std::string kKeyLine = "RWRhO5h3R4U1z0TMgLT8hEC9o5HgUb90Rxb2anChxZQSlcsFQ9AphZXa";
// 100 characters with one "=" decode to 24 * 3 + 2 = 74 bytes, the length the parser asks for.
const std::string kSigLine =
    "RURhO5h3R4U1z8A8V1k9nIsP+/v99HOn7dxOep5uNhdZdW6DD0lLw1fm3fXVOUkZX52vqVsr18hCz31wkeXXUFQkILk2nf/L+ww=";
// 22 groups of four ending in "==" give 21 * 3 + 1 = 64 bytes, the size of an Ed25519 signature.
const std::string kGlobalLine =
    "Qna6K9BRxrW96PFq81I+bnvy0KhR4WPyMhjpeVefN8eM+GdtgqomUgBRSCekNV0rldgXzuD41O8354GD6odUAg==";

// Puts together the four lines of a signature file. The defaults make a well-formed one, so a case
// can replace a single line and leave the others sound.
std::string signatureFile(const std::string& sigLine, const std::string& comment = "trusted comment: rel A",
                          const std::string& global = kGlobalLine)
{
    return "untrusted comment: signature from minisign secret key\n" + sigLine + "\n" + comment + "\n" + global + "\n";
}

} // namespace

TEST(Base64, TakesOnlyCanonicalText)
{
    // Three symbols carry 18 bits: 16 for the two bytes and two left over, which must be zero.
    EXPECT_EQ(decodeBase64("RWQ="), (std::vector<uint8_t>{'E', 'd'}));
    EXPECT_EQ(decodeBase64("RURh"), (std::vector<uint8_t>{'E', 'D', 'a'}));
    // "RWR=" differs from "RWQ=" only in those two spare bits and would decode to the same bytes,
    // so it is refused. The others lack padding, have it in the wrong place, or hold a character
    // outside the alphabet, a final newline included.
    for (const char* bad : {"", "RWQ", "RW==Q===", "RWR=", "RW Q=", "R!Q=", "====", "RWQ=\n"})
        EXPECT_FALSE(decodeBase64(bad)) << '"' << bad << '"';
}

TEST(MinisignFiles, ReadsTheFilesMinisignWrites)
{
    const auto key = parsePublicKey("untrusted comment: minisign public key CF35854777983B61\n" + kKeyLine + "\n");
    ASSERT_TRUE(key.value) << key.error;
    EXPECT_EQ(keyIdHex(key.value->keyId), "CF35854777983B61");

    const auto sig = parseSignature(signatureFile(kSigLine));
    ASSERT_TRUE(sig.value) << sig.error;
    // minisign marks a signature over the BLAKE2b hash of a file with "ED", and one over the file
    // itself with "Ed". This line starts with "RURh", which the decoder test above reads as "EDa".
    EXPECT_TRUE(sig.value->prehashed);
    // The comments in this file do not mention the ID, so it must come from the decoded signature
    // line. It equals the key's ID, which is how a signature is matched to its key.
    EXPECT_EQ(keyIdHex(sig.value->keyId), "CF35854777983B61");
    EXPECT_EQ(sig.value->trustedComment, "rel A");
    // CRLF line ends and a missing final line end are read alike.
    std::string crlf = signatureFile(kSigLine);
    // The insertion moves the newline to at + 1, so the search goes on from at + 2; from at + 1 it
    // would find the same newline forever.
    for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
    // Removes the last newline but leaves its "\r", so the final line ends in a lone carriage
    // return.
    crlf.pop_back();
    EXPECT_TRUE(parseSignature(crlf).value);
}

TEST(MinisignFiles, RefusesMalformedFilesWithTheReason)
{
    // The signature line with its algorithm changed to "Xx" (re-encoded) and cut short.
    const std::string unknownAlgorithm = "WHhh" + kSigLine.substr(4);
    // 96 characters are 24 whole groups, or 72 bytes. The text is still valid base64, so the
    // length check is the one that must refuse it.
    const std::string shortSig = kSigLine.substr(0, 96);
    // Each case breaks one thing, so the reason shows which check refused it. The truncated file
    // is cut at 160 characters: the first two lines take 54 + 101 = 155, which leaves five letters
    // of the trusted comment and no global line.
    const struct {
        const char* what;
        std::string text;
        const char* reason;
    } cases[] = {
        {"signature: not base64", signatureFile("!!!!" + kSigLine.substr(4)), "not base64"},
        {"signature: short", signatureFile(shortSig), "has 72 bytes, want 74"},
        {"signature: unknown algorithm", signatureFile(unknownAlgorithm), "algorithm is unknown"},
        {"signature: truncated", signatureFile(kSigLine).substr(0, 160), "truncated"},
        {"signature: no trusted comment", signatureFile(kSigLine, "comment: rel A"), "trusted comment"},
        {"signature: global not base64", signatureFile(kSigLine, "trusted comment: x", "Qna6*"), "global signature line is not base64"},
        {"signature: global short", signatureFile(kSigLine, "trusted comment: x", "QUJD"), "global signature has 3 bytes"},
        {"signature: lines after", signatureFile(kSigLine) + "more\n", "lines after"},
        {"signature: no untrusted comment", "x\n" + signatureFile(kSigLine).substr(signatureFile(kSigLine).find('\n') + 1), "untrusted comment"},
        {"signature: huge", std::string(kMaxMinisignFileSize + 1, 'A'), "too large"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseSignature(c.text);
        EXPECT_FALSE(parsed.value) << c.what;
        EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << c.what << ": " << parsed.error;
    }

    // Dropping one character from the 56 of the key line leaves 55, not a multiple of four. The
    // "RURh" key keeps its 42 bytes and differs from kKeyLine only in the algorithm letters.
    const struct {
        const char* what;
        std::string text;
        const char* reason;
    } keyCases[] = {
        {"key: comment only", "untrusted comment: k\n", "truncated"},
        {"key: not base64", "untrusted comment: k\n" + kKeyLine.substr(1) + "\n", "not base64"},
        {"key: signature line instead", "untrusted comment: k\n" + kSigLine + "\n", "has 74 bytes, want 42"},
        {"key: other algorithm", "untrusted comment: k\nRURhO5h3R4U1z0TMgLT8hEC9o5HgUb90Rxb2anChxZQSlcsFQ9AphZXa\n", "not Ed25519"},
        {"key: no comment", kKeyLine + "\n" + kKeyLine + "\n", "untrusted comment"},
    };
    for (const auto& c : keyCases) {
        const auto parsed = parsePublicKey(c.text);
        EXPECT_FALSE(parsed.value) << c.what;
        EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << c.what << ": " << parsed.error;
    }
}

TEST(Manifest, ReadsBothModesAndRefusesUnsafeOrMalformedLines)
{
    const std::string digest(64, 'A');
    // Two spaces mark text mode, a space and "*" binary mode. The star is not part of the name.
    const auto ok = parseManifest(digest + "  UpDateMng.txt\n" + digest + " *image.bin\n");
    ASSERT_TRUE(ok.entries) << ok.error;
    ASSERT_EQ(ok.entries->size(), 2u);
    EXPECT_EQ((*ok.entries)[1].name, "image.bin");
    // The digest went in as capitals and comes out in lower case, so it can be compared as plain
    // text with a computed one.
    EXPECT_EQ((*ok.entries)[1].sha256, std::string(64, 'a'));
    std::string most;
    // Exactly the limit is accepted here, and the last case below goes one line over it, so the
    // two fix the boundary from both sides.
    for (size_t i = 0; i < kMaxManifestLines; ++i) most += digest + "  f" + std::to_string(i) + "\n";
    EXPECT_TRUE(parseManifest(most).entries) << "as many files as a package may list";

    const struct {
        std::string line;
        // Tells a name that must not be used as a file name from a line that is merely malformed.
        // An empty name and a name listed twice count as unsafe; a bad digest or separator does
        // not.
        bool unsafe;
    } cases[] = {
        {digest + "  ../image.bin", true},
        {digest + "  sub/image.bin", true},
        {digest + "  ..", true},
        {digest + "  ", true},   // an empty name
        {digest + "  a\rb", true},
        {digest + "  a\x1b[2Jb", true},   // a terminal control sequence
        {digest + "  a" + std::string(1, '\0') + "b", true},
        {"\\" + digest + "  a\\nb", true},
        {digest + "  image.bin\n" + digest + "  image.bin", true},   // listed twice
        {digest.substr(1) + "g  image.bin", false},
        {digest.substr(2) + "  image.bin", false},
        {digest + " image.bin", false},
        {"", false},   // lists no file
        {[&] {         // one line more than a package may list
             // Running to i <= kMaxManifestLines writes one line more than the limit.
             std::string lines;
             for (size_t i = 0; i <= kMaxManifestLines; ++i) lines += digest + "  f" + std::to_string(i) + "\n";
             return lines;
         }(),
         false},
    };
    for (const auto& c : cases) {
        // The added line end turns the empty case into one blank line.
        const auto parsed = parseManifest(c.line + "\n");
        EXPECT_FALSE(parsed.entries) << c.line;
        EXPECT_EQ(parsed.unsafeName, c.unsafe) << c.line << ": " << parsed.error;
    }
}

TEST(Digests, StreamedFromAFileEqualTheDigestsOfItsBytes)
{
    const std::string abc = "abc";
    const std::span<const uint8_t> abcBytes(reinterpret_cast<const uint8_t*>(abc.data()), abc.size());
    EXPECT_EQ(sha256Hex(abcBytes), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const auto blake = blake2b512(abcBytes);
    ASSERT_TRUE(blake);
    // The first and last of the 64 bytes are compared with the known digest of "abc", which would
    // show a shortened or reversed result.
    EXPECT_EQ((*blake)[0], 0xBA);
    EXPECT_EQ((*blake)[63], 0x23);

    // Several read pieces and a short last one.
    testsupport::ScratchFolder scratch("vlx-trust-digest");
    // 3 * 65536 + 123 = 196731 bytes, so the size is no multiple of 64 KiB.
    std::string big(3 * 65536 + 123, '\0');
    // The pattern repeats every 251 bytes, which does not divide 65536. Successive 64 KiB blocks
    // therefore differ, and one read twice or out of order would change the digest.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    // Binary mode keeps newline bytes as they are, and the temporary stream is closed before the
    // file is hashed.
    std::ofstream(scratch.path() / "big.bin", std::ios::binary) << big;
    const std::span<const uint8_t> bigBytes(reinterpret_cast<const uint8_t*>(big.data()), big.size());
    EXPECT_EQ(sha256HexOfFile(scratch.path() / "big.bin"), sha256Hex(bigBytes));
    EXPECT_EQ(blake2b512OfFile(scratch.path() / "big.bin"), blake2b512(bigBytes));
    // A file that cannot be opened gives an empty result, not the digest of no bytes.
    EXPECT_FALSE(sha256HexOfFile(scratch.path() / "absent.bin"));
}
