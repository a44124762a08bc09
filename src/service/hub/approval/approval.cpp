#include "service/hub/approval/approval.hpp"
#include "service/hub/approval/sha256.hpp"

#include <array>
#include <thread>

namespace tovra::hub {
namespace {

std::string to_hex(const Sha256Digest& digest)
{
    constexpr std::string_view DIGITS = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const unsigned char byte : digest) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0F];
    }
    return text;
}

std::string digest_of(const ExecutableFile& file)
{
    Sha256 sha256;
    std::array<unsigned char, HASH_READ_SIZE> buffer{};
    for (;;) {
        const auto count = read_executable(file, buffer);
        if (!count) {
            return {};
        }
        if (*count == 0) {
            return to_hex(sha256.finish());
        }
        sha256.update(std::span(buffer).first(*count));
    }
}

void report(const GateOptions& options, GateStep step)
{
    if (options.report) {
        options.report(step);
    }
}

}  // namespace

HashedExecutable::HashedExecutable(std::string path, std::string digest_hex, ExecutableFile file) noexcept
    : path_(std::move(path)), digest_hex_(std::move(digest_hex)), file_(std::move(file))
{
}

HashedExecutable hash_executable(std::string_view path, const GateOptions& options) noexcept
{
    if (options.opens_no_file) {
        return {std::string(path), {}, {}};
    }
    auto file = open_executable(path, options);
    if (!file) {
        return {std::string(path), {}, {}};
    }
    auto digest_hex = digest_of(file);
    if (digest_hex.empty()) {
        file = {};
    }
    return {std::string(path), std::move(digest_hex), std::move(file)};
}

// A start takes every step, refused or not, so that a host's report tells of each start and
// its hold can hold any.
Approval approve(std::string_view path, const GateOptions& options) noexcept
{
    report(options, GateStep::hashing);
    if (options.wait_before_hashing.count() > 0) {
        std::this_thread::sleep_for(options.wait_before_hashing);
    }
    auto hashed = hash_executable(path, options);
    report(options, GateStep::hashed);
    if (options.hold_hashed) {
        options.hold_hashed();
    }
    if (hashed.digest_hex() != ALLOWED_DIGEST) {
        return Approval(boost::system::in_place_error, refusal_text(hashed.digest_hex()));
    }
    return ApprovedExecutable(std::move(hashed));
}

std::string refusal_text(std::string_view digest_hex)
{
    std::string text = "The SHA256 hash of the program requesting execution is: ";
    text += digest_hex;
    text += ". The helper program only allows execution of applications with the SHA256 hash: ";
    text += ALLOWED_DIGEST;
    text += '.';
    return text;
}

}  // namespace tovra::hub
