#include "signed_terms.hpp"

#include "decimal_text.hpp"
#include "text.hpp"

namespace kv {
namespace {

constexpr std::string_view release_field = "kestrivon-release:";
constexpr std::string_view version_field = "kestrivon-version:";
constexpr std::string_view arg_field = "kestrivon-arg:";
constexpr std::string_view hex_digits = "0123456789ABCDEF";

bool stands_for_itself(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~/\\=:,+@").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string encode(std::string_view text) {
    std::string encoded;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (stands_for_itself(byte)) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex_digits[byte >> 4];
            encoded += hex_digits[byte & 0x0F];
        }
    }
    return encoded;
}

int hex_value(char c) {
    const size_t at = hex_digits.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Only the canonical encoding is read: a byte that may stand for itself must.
Result<std::string> decode(std::string_view encoded, std::string_view what) {
    std::string text;
    for (size_t i = 0; i < encoded.size(); ++i) {
        const auto c = static_cast<unsigned char>(encoded[i]);
        if (c != '%') {
            if (!stands_for_itself(c)) return fail(std::string(what) + " holds a character that must be percent-encoded");
            text += static_cast<char>(c);
            continue;
        }
        if (encoded.size() - i < 3) return fail(std::string(what) + " has a % without two hex digits");
        const int upper = hex_value(encoded[i + 1]);
        const int lower = hex_value(encoded[i + 2]);
        if (upper < 0 || lower < 0) return fail(std::string(what) + " has a % without two upper-case hex digits");
        const auto byte = static_cast<unsigned char>(upper * 16 + lower);
        if (stands_for_itself(byte)) return fail(std::string(what) + " percent-encodes a character that stands for itself");
        text += static_cast<char>(byte);
        i += 2;
    }
    if (utf8_lossy(text) != text) return fail(std::string(what) + " is not UTF-8");
    if (text.find('\0') != std::string::npos) return fail(std::string(what) + " holds a NUL");
    return text;
}

bool has_control_character(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    }
    return false;
}

bool names_a_field(std::string_view comment) {
    const std::string lowered = ascii_lower(comment);
    for (const std::string_view field : {release_field, version_field, arg_field}) {
        if (lowered.find(field) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::string_view> split_fields(std::string_view comment) {
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t space = comment.find(' ');
        fields.push_back(comment.substr(0, space));
        if (space == std::string_view::npos) break;
        comment.remove_prefix(space + 1);
    }
    return fields;
}

}  // namespace

std::optional<std::uint64_t> parse_release_number(std::string_view text) {
    if (text.empty() || text.size() > 20 || text.front() == '0') return std::nullopt;
    return parse_digits(text);
}

Result<SignedTerms> parse_signed_terms(std::string_view comment) {
    if (!comment.starts_with(release_field)) {
        if (names_a_field(comment)) return fail("kestrivon fields must begin the comment, as `kestrivon-release:N` and in order");
        return SignedTerms{};
    }
    const auto fields = split_fields(comment);
    for (const std::string_view field : fields) {
        if (field.empty()) return fail("fields must be separated by exactly one space, with none at either end");
    }
    SignedTerms terms;
    terms.release = parse_release_number(fields[0].substr(release_field.size()));
    if (!terms.release) return fail("the release is not a whole number from 1 to 18446744073709551615 without leading zeros");
    if (fields.size() < 2 || !fields[1].starts_with(version_field)) return fail("`kestrivon-version:` must follow the release");
    auto version = decode(fields[1].substr(version_field.size()), "the version");
    if (!version) return fail(version.error());
    if (version->empty()) return fail("the version is empty");
    if (has_control_character(*version)) return fail("the version holds a control character");
    terms.version = std::move(version).value();
    for (size_t i = 2; i < fields.size(); ++i) {
        if (!fields[i].starts_with(arg_field)) {
            return fail("unexpected field `" + std::string(fields[i].substr(0, fields[i].find(':'))) +
                        "` (only `kestrivon-arg:` may follow the version)");
        }
        auto argument = decode(fields[i].substr(arg_field.size()), "argument " + std::to_string(i - 1));
        if (!argument) return fail(argument.error());
        terms.args.push_back(std::move(argument).value());
    }
    return terms;
}

Result<std::string> format_signed_terms(std::uint64_t release, std::string_view version, const std::vector<std::string>& args) {
    if (release == 0) return fail("the release number must be 1 or more");
    if (version.empty()) return fail("the version label is empty");
    if (has_control_character(version)) return fail("the version label holds a control character");
    if (utf8_lossy(version) != version) return fail("the version label is not valid UTF-8");
    std::string comment = std::string(release_field) + std::to_string(release) + " " + std::string(version_field) + encode(version);
    for (size_t i = 0; i < args.size(); ++i) {
        if (utf8_lossy(args[i]) != args[i]) return fail("argument " + std::to_string(i + 1) + " is not valid UTF-8");
        if (args[i].find('\0') != std::string::npos) return fail("argument " + std::to_string(i + 1) + " holds a NUL");
        comment += " " + std::string(arg_field) + encode(args[i]);
    }
    if (comment.size() > signed_terms_max_bytes) {
        return fail("the signed terms take " + std::to_string(comment.size()) + " bytes, more than the " +
                    std::to_string(signed_terms_max_bytes) + " a trusted comment may hold");
    }
    return comment;
}

}  // namespace kv
