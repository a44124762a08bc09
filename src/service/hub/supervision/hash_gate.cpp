/*
 * Words the refusal with the digest that was found before the one that is allowed; an empty
 * digest_hex simply leaves its place blank.
 */
#include "service/hub/supervision/hash_gate.hpp"

namespace tovra::hub {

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
