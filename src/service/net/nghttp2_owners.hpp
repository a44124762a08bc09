/*
 * Tells os::UniqueResource, for three kinds of nghttp2 object, which value stands for none and
 * which nghttp2 function frees one.
 */
#pragma once

#include "service/os/unique_resource.hpp"

#include <nghttp2/nghttp2.h>

namespace tovra::net {

struct Nghttp2SessionTraits {
    using type = nghttp2_session*;
    static type invalid() noexcept { return nullptr; }
    static void close(type session) noexcept { nghttp2_session_del(session); }
};

// nghttp2 copies the callbacks into a session when making it, so this object may be freed before
// the session.
struct Nghttp2CallbacksTraits {
    using type = nghttp2_session_callbacks*;
    static type invalid() noexcept { return nullptr; }
    static void close(type callbacks) noexcept { nghttp2_session_callbacks_del(callbacks); }
};

// Read only while a session is being made, so it need not outlive that call.
struct Nghttp2OptionTraits {
    using type = nghttp2_option*;
    static type invalid() noexcept { return nullptr; }
    static void close(type option) noexcept { nghttp2_option_del(option); }
};

using Nghttp2Session = os::UniqueResource<Nghttp2SessionTraits>;
using Nghttp2Callbacks = os::UniqueResource<Nghttp2CallbacksTraits>;
using Nghttp2Option = os::UniqueResource<Nghttp2OptionTraits>;

}  // namespace tovra::net
