#pragma once
// What the maker signs beside an update: its release number, its version label and, for an
// installer, the arguments it runs with. They travel in minisign's trusted comment, which the
// global signature covers, in this one form:
//
//   kestrivon-release:<N> kestrivon-version:<label> [kestrivon-arg:<argument>]...
//
// Fields are separated by one space and come in this order; N is decimal, 1 or more, without
// leading zeros; the label and each argument are percent-encoded: ASCII letters, digits and
// - . _ ~ / \ = : , + @ stand for themselves, every other byte is %XX (upper-case hex) and
// nothing else is allowed, so each list of terms has exactly one comment. Any other comment is
// an unnumbered signature with no arguments, as the tool signed before numbers existed; one
// that names a kestrivon field anywhere but in this form is refused, never read as unnumbered.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace kv {

struct SignedTerms {
    std::optional<std::uint64_t> release;  // none: an unnumbered signature
    std::string version;                   // empty when unnumbered
    std::vector<std::string> args;         // empty when unnumbered or none were signed

    bool operator==(const SignedTerms&) const = default;
};

// The longest comment the tool writes: minisign refuses much longer trusted comments.
inline constexpr std::size_t signed_terms_max_bytes = 4000;

// Reads a trusted comment. Only ever give it a comment the signature check has verified.
// Fails with why the comment is not in the form above.
Result<SignedTerms> parse_signed_terms(std::string_view comment);

// The one comment for these terms. Fails for a release of 0, an empty label, a label with a
// control character, text that is not UTF-8, an argument with a NUL, or a comment over
// signed_terms_max_bytes.
Result<std::string> format_signed_terms(std::uint64_t release, std::string_view version,
                                        const std::vector<std::string>& args);

// A release number as the tool's option and the comment write it: "1" to "18446744073709551615",
// digits only, no leading zero.
std::optional<std::uint64_t> parse_release_number(std::string_view text);

}  // namespace kv
