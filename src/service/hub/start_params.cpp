/*
 * Decodes the JSON body of a start request into its `path` and `arg` strings, and tells whether a
 * content type is JSON's. The body goes in one call through Boost.JSON's event parser, whose
 * handler keeps only the two strings and finds its place by nesting depth, so no document tree is
 * built. Either an object with these members or an array of the two strings is taken. The first
 * problem stops the parser, and its description is returned with the line and column reached.
 */
#include "service/hub/start_params.hpp"

#include "service/hub/ascii.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace tovra::hub {
namespace {

using boost::json::error_code;
using boost::json::string_view;

std::string_view trim_white_space(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    // Text of blanks alone has no last non-blank either, so it leaves here before a length is
    // computed from npos.
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool is_token(std::string_view text)
{
    constexpr std::string_view separators = "()<>@,;:\\\"/[]?={} \t";
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        // Bytes above 0x7f are negative where char is signed and large where it is not, so they
        // fail one of the two comparisons on either platform.
        return c > 0x20 && c < 0x7f && separators.find(c) == std::string_view::npos;
    });
}

// Builds StartParams from the parser's events, stopping at the first problem with a
// description of it. Values of members other than "path" and "arg" are skipped whatever
// their type or depth.
class StartParamsHandler {
public:
    // The parser requires these limits of its handler; at the largest std::size_t they refuse
    // nothing.
    static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

    const std::string& problem() const { return problem_; }
    // Moves the strings out, so it is for one call, after a parse without error: only then are
    // both optionals sure to be filled.
    StartParams take_params() { return {std::move(*path_), std::move(*arg_)}; }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    bool on_object_begin(error_code& ec)
    {
        // The outermost container decides how values find their member: by key in an object, by
        // position in an array. A container further in is itself a value, and is judged while
        // depth_ is still that of its parent.
        if (depth_ == 0) {
            shape_ = Shape::object;
        } else if (!accept_value("map", ec)) {
            return false;
        }
        ++depth_;
        return true;
    }

    bool on_object_end(std::size_t, error_code& ec)
    {
        // Only the outermost object must have the fields. `{}` reports `path`, which is checked
        // first.
        if (--depth_ > 0) {
            return true;
        }
        if (!path_) {
            return fail("missing field `path`", ec);
        }
        if (!arg_) {
            return fail("missing field `arg`", ec);
        }
        return true;
    }

    bool on_array_begin(error_code& ec)
    {
        if (depth_ == 0) {
            shape_ = Shape::array;
        } else if (!accept_value("sequence", ec)) {
            return false;
        }
        ++depth_;
        return true;
    }

    bool on_array_end(std::size_t size, error_code& ec)
    {
        // Two elements mean that both strings are set, since a value of another type at position 0
        // or 1 has already failed. `["a"]` fails here with length 1, and `["a","b","c"]` with
        // length 3, after its third element was skipped.
        if (--depth_ > 0 || size == 2) {
            return true;
        }
        return fail("invalid length " + std::to_string(size) + ", expected struct StartParams with 2 elements", ec);
    }

    bool on_key_part(string_view part, std::size_t, error_code&)
    {
        // A key can arrive in parts, of which on_key gets the last. Keys further in are ignored,
        // so `{"x":{"path":"a"}}` still lacks `path`.
        if (depth_ == 1) {
            key_.append(part.data(), part.size());
        }
        return true;
    }

    bool on_key(string_view part, std::size_t, error_code& ec)
    {
        if (depth_ != 1) {
            return true;
        }
        key_.append(part.data(), part.size());
        // An unknown key has no target, so its value is skipped and it may be repeated. A target
        // that is already filled means a repeated key: `{"path":"a","path":"b"}` fails at the
        // second key, before its value is read.
        target_ = key_ == "path" ? &path_ : key_ == "arg" ? &arg_ : nullptr;
        if (target_ && *target_) {
            return fail("duplicate field `" + key_ + "`", ec);
        }
        key_.clear();
        return true;
    }

    bool on_string_part(string_view part, std::size_t, error_code&)
    {
        // Depth 0 is included because on_string quotes a top-level string in its message; longer
        // strings further in are not gathered.
        if (depth_ <= 1) {
            text_.append(part.data(), part.size());
        }
        return true;
    }

    bool on_string(string_view part, std::size_t, error_code& ec)
    {
        text_.append(part.data(), part.size());
        std::string text = std::move(text_);
        // A moved-from string is left with an unspecified value, so it is emptied before the next
        // value is gathered.
        text_.clear();
        if (depth_ == 0) {
            return fail("invalid type: string \"" + text + "\", expected struct StartParams", ec);
        }
        if (depth_ == 1 && current_target()) {
            *current_target() = std::move(text);
        }
        finish_value();
        return true;
    }

    bool on_number_part(string_view, error_code&) { return true; }
    bool on_int64(std::int64_t, string_view text, error_code& ec)
    {
        return scalar("integer `" + std::string(text) + "`", ec);
    }
    bool on_uint64(std::uint64_t, string_view text, error_code& ec)
    {
        return scalar("integer `" + std::string(text) + "`", ec);
    }
    bool on_double(double, string_view text, error_code& ec)
    {
        return scalar("floating point `" + std::string(text) + "`", ec);
    }
    bool on_bool(bool value, error_code& ec) { return scalar(value ? "boolean `true`" : "boolean `false`", ec); }
    bool on_null(error_code& ec) { return scalar("null", ec); }
    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }

private:
    enum class Shape { object, array };

    // The member that the value now being parsed fills, if any.
    std::optional<std::string>* current_target()
    {
        // Position 0 fills path_, position 1 fills arg_, and later elements fill nothing.
        if (shape_ == Shape::array) {
            return element_ == 0 ? &path_ : element_ == 1 ? &arg_ : nullptr;
        }
        return target_;
    }

    // A non-string value: wrong at the top and for "path" and "arg", skipped elsewhere.
    bool scalar(const std::string& found, error_code& ec)
    {
        if (depth_ == 0) {
            return fail("invalid type: " + found + ", expected struct StartParams", ec);
        }
        if (depth_ == 1 && !accept_value(found, ec)) {
            return false;
        }
        return true;
    }

    // Called for a container or scalar value that is not a string, at depth 1 or deeper.
    bool accept_value(const std::string& found, error_code& ec)
    {
        // Values inside a skipped container neither fill a member nor count as elements.
        if (depth_ != 1) {
            return true;
        }
        if (current_target()) {
            return fail("invalid type: " + found + ", expected a string", ec);
        }
        // A container is counted here, as it begins, so its contents find target_ already cleared
        // and its end need not count it again.
        finish_value();
        return true;
    }

    void finish_value()
    {
        if (depth_ == 1) {
            target_ = nullptr;
            ++element_;
        }
    }

    bool fail(std::string problem, error_code& ec)
    {
        problem_ = std::move(problem);
        // The parser needs an error code along with the false that stops it. Which code it is does
        // not matter, as decode_start_params reports problem_ instead when that is not empty.
        ec = boost::json::error::exception;
        return false;
    }

    Shape shape_ = Shape::object;
    // The number of open containers: 0 at the top-level value, 1 directly among its members or
    // elements.
    int depth_ = 0;
    // Values finished at depth 1; in an array, this is the index of the element being parsed.
    std::size_t element_ = 0;
    std::string key_;
    std::string text_;
    // Set by on_key and cleared once the value is finished; null for an unknown member and
    // throughout an array.
    std::optional<std::string>* target_ = nullptr;
    std::optional<std::string> path_;
    std::optional<std::string> arg_;
    std::string problem_;
};

// Line and column (both from 1) of the byte at `offset`, where the parser stopped.
std::string position_text(std::string_view body, std::size_t offset)
{
    const auto before = body.substr(0, offset);
    const auto lines = std::count(before.begin(), before.end(), '\n');
    const auto line_start = before.rfind('\n');
    const auto column = line_start == std::string_view::npos ? before.size() : before.size() - line_start - 1;
    return " at line " + std::to_string(lines + 1) + " column " + std::to_string(column + 1);
}

}  // namespace

bool is_json_content_type(std::string_view value)
{
    // Checks the whole value, parameters included, which are otherwise ignored: `application/json;
    // charset=utf-8` passes, while `application/problem+json` fails on its subtype.
    const bool printable =
        std::all_of(value.begin(), value.end(), [](char c) { return (c >= 0x20 && c < 0x7f) || c == '\t'; });
    if (!printable) {
        return false;
    }
    const auto media_type = trim_white_space(value.substr(0, value.find(';')));
    const auto slash = media_type.find('/');
    if (slash == std::string_view::npos) {
        return false;
    }
    const auto type = media_type.substr(0, slash);
    const auto subtype = media_type.substr(slash + 1);
    return is_token(type) && is_token(subtype) && equals_ignoring_case(type, "application") &&
           equals_ignoring_case(subtype, "json");
}

boost::system::result<StartParams, std::string> decode_start_params(std::string_view body)
{
    boost::json::basic_parser<StartParamsHandler> parser{boost::json::parse_options{}};
    error_code ec;
    // The false says that no more input follows, so a body cut short is an error and not a pause.
    // The parser stops after one complete value and returns how many bytes it used.
    const auto consumed = parser.write_some(false, body.data(), body.size(), ec);
    if (ec) {
        // An empty problem means that the parser itself refused the syntax, so its own message is
        // used.
        const auto& problem = parser.handler().problem();
        return {boost::system::in_place_error,
                (problem.empty() ? ec.message() : problem) + position_text(body, consumed)};
    }
    // Only white space may follow the value. For anything else, consumed + trailing is the offset
    // in the whole body of the first byte that does not belong.
    const auto rest = body.substr(consumed);
    const auto trailing = rest.find_first_not_of(" \t\r\n");
    if (trailing != std::string_view::npos) {
        return {boost::system::in_place_error, "trailing characters" + position_text(body, consumed + trailing)};
    }
    return parser.handler().take_params();
}

}  // namespace tovra::hub
