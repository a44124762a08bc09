#pragma once

#include "service/hub/approval/executable_file.hpp"
#include "service/hub/approval/gate_options.hpp"

#include <boost/system/result.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace tovra::hub {

// SHA-256 digest of the one executable the helper starts, 64 lowercase hexadecimal
// characters, fixed when the helper is built: each helper executable links the one
// definition of the digest it approves (tovra_add_approved_digest in the build).
extern const std::string_view ALLOWED_DIGEST;

// Large enough that reading costs little beside hashing; the buffer lives on the stack of
// the thread that hashes.
inline constexpr std::size_t HASH_READ_SIZE = 64 * 1024;

// A file as it was hashed. It keeps the file open, closed to writers, so that the
// program started from it is exactly the one whose digest was taken; dropping it (as a
// refused start does) closes the file.
class HashedExecutable {
public:
    HashedExecutable(std::string path, std::string digest_hex, ExecutableFile file) noexcept;

    // The path as the start request gave it.
    const std::string& path() const noexcept { return path_; }
    // 64 lowercase hexadecimal characters, or "" when the file could not be hashed.
    const std::string& digest_hex() const noexcept { return digest_hex_; }
    // Open only when the file could be hashed.
    const ExecutableFile& file() const noexcept { return file_; }

private:
    std::string path_;
    std::string digest_hex_;
    ExecutableFile file_;
};

// The file at path, opened as the options allow, and its digest; none is opened when the
// options say so. Out of memory while hashing is an internal failure: it ends the process.
HashedExecutable hash_executable(std::string_view path, const GateOptions& options) noexcept;

class ApprovedExecutable;

// The approved file, or the answer to a start that is refused.
using Approval = boost::system::result<ApprovedExecutable, std::string>;

// The gate of every start: the file at path hashed as the options say, approved when its
// digest is ALLOWED_DIGEST; otherwise the refusal text, and the file is closed again.
Approval approve(std::string_view path, const GateOptions& options) noexcept;

// A file whose digest is ALLOWED_DIGEST, held as it was when it was hashed. Only approve
// makes one (its constructor is private), so that what takes one, a program's start, can be
// given no other file.
class ApprovedExecutable {
public:
    // The path as the start request gave it.
    const std::string& path() const noexcept { return hashed_.path(); }
    // Open, closed to writers, until the approval is dropped.
    const ExecutableFile& file() const noexcept { return hashed_.file(); }

private:
    friend Approval approve(std::string_view path, const GateOptions& options) noexcept;
    explicit ApprovedExecutable(HashedExecutable hashed) noexcept : hashed_(std::move(hashed)) {}

    HashedExecutable hashed_;
};

// The answer to a start whose executable has another digest ("" when it could not be hashed).
std::string refusal_text(std::string_view digest_hex);

}  // namespace tovra::hub
