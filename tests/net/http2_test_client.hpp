#pragma once

#include "codec_driver.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovra::net {

// An HTTP/2 client made of nghttp2's own client session, talking to a codec through a
// CodecDriver: it decodes the frames out as a real client would, and grants window as it
// consumes answers (nghttp2's automatic window updates), unless told how little to grant.
class Http2TestClient {
public:
    struct Answer {
        std::map<std::string, std::string> headers;
        std::string body;
        std::size_t data_frames = 0;
        bool ended = false;
        // The server's RST_STREAM code, if it reset the stream.
        std::optional<std::uint32_t> reset;
    };

    explicit Http2TestClient(std::uint32_t initial_window = NGHTTP2_INITIAL_WINDOW_SIZE)
    {
        nghttp2_session_callbacks* callbacks = nullptr;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
        nghttp2_session* session = nullptr;
        if (nghttp2_session_client_new(&session, callbacks, this) != 0) {
            throw std::runtime_error("nghttp2 client session");
        }
        nghttp2_session_callbacks_del(callbacks);
        session_.reset(session);
        const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, initial_window}};
        nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, 1);
    }

    // Submits a request; `fields` come after the pseudo-headers, in order.
    std::int32_t request(std::string_view method, std::string_view path,
                         std::vector<std::pair<std::string, std::string>> fields = {}, std::string body = {},
                         std::string_view authority = "127.0.0.1:47890")
    {
        auto all = header_block(method, path, std::move(fields), authority);
        const auto headers = name_values(all);
        auto source = std::make_unique<BodySource>(BodySource{std::move(body), 0});
        nghttp2_data_provider provider{};
        provider.source.ptr = source.get();
        provider.read_callback = read_body;
        const bool with_body = !source->body.empty();
        const auto id = nghttp2_submit_request(session_.get(), nullptr, headers.data(), headers.size(),
                                               with_body ? &provider : nullptr, nullptr);
        bodies_[id] = std::move(source);
        return id;
    }

    // Sends a request's header block and leaves the stream open, as if its body were to come.
    std::int32_t begin_request(std::string_view method, std::string_view path)
    {
        auto all = header_block(method, path, {}, "127.0.0.1:47890");
        const auto headers = name_values(all);
        return nghttp2_submit_headers(session_.get(), NGHTTP2_FLAG_NONE, -1, nullptr, headers.data(), headers.size(),
                                      nullptr);
    }

    void reset(std::int32_t stream)
    {
        nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream, NGHTTP2_CANCEL);
    }
    // Lets the server send each stream this much (SETTINGS_INITIAL_WINDOW_SIZE).
    void grant_window(std::uint32_t window)
    {
        const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, window}};
        nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings, 1);
    }

    // DATA frames carry at most this much from now on.
    void limit_data_frames(std::size_t size) { data_frame_limit_ = size; }

    // The next request opens this stream, skipping those below it.
    void skip_to_stream(std::int32_t stream) { nghttp2_session_set_next_stream_id(session_.get(), stream); }

    void goaway() { nghttp2_submit_goaway(session_.get(), NGHTTP2_FLAG_NONE, 0, NGHTTP2_NO_ERROR, nullptr, 0); }

    // The client's bytes so far, the preface first.
    std::string take_bytes()
    {
        std::string out;
        for (;;) {
            const std::uint8_t* data = nullptr;
            const auto size = nghttp2_session_mem_send(session_.get(), &data);
            if (size <= 0) {
                return out;
            }
            out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
        }
    }

    // What the server sent, as this client reads it.
    void receive(std::string_view bytes)
    {
        if (nghttp2_session_mem_recv(session_.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     bytes.size()) < 0) {
            throw std::runtime_error("the server's bytes are not valid HTTP/2");
        }
    }

    // Sends everything the client has to say, and reads the answers, until both sides are
    // quiet.
    void exchange(support::CodecDriver& driver, std::size_t read = std::numeric_limits<std::size_t>::max())
    {
        for (;;) {
            const auto sent = take_bytes();
            driver.send(sent, read);
            const auto received = driver.take_output();
            receive(received);
            if (sent.empty() && received.empty()) {
                return;
            }
        }
    }

    // As exchange, one frame at a time: each frame the client sends is read by the codec on its
    // own, and the client reads the codec's output before sending the next, as a client that
    // waits for each WINDOW_UPDATE would. `after_each` runs after every round.
    void exchange_frame_by_frame(support::CodecDriver& driver, const std::function<void()>& after_each)
    {
        for (;;) {
            const std::uint8_t* data = nullptr;
            const auto size = nghttp2_session_mem_send(session_.get(), &data);
            if (size < 0) {
                throw std::runtime_error("nghttp2 client session");
            }
            const std::string sent(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
            driver.send(sent);
            const auto received = driver.take_output();
            receive(received);
            after_each();
            if (sent.empty() && received.empty()) {
                return;
            }
        }
    }

    const Answer& answer(std::int32_t stream) { return answers_[stream]; }
    // The server's window for each new stream, as its SETTINGS told this client.
    std::uint32_t stream_window_granted() const
    {
        return nghttp2_session_get_remote_settings(session_.get(), NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE);
    }
    // What this client may still send on the stream, and on the connection.
    std::int32_t stream_window(std::int32_t stream) const
    {
        return nghttp2_session_get_stream_remote_window_size(session_.get(), stream);
    }
    std::int32_t connection_window() const { return nghttp2_session_get_remote_window_size(session_.get()); }
    // The header table that the server's decoder keeps for this client's fields, as its
    // SETTINGS told, and what this client's encoder holds in it.
    std::uint32_t header_table_granted() const
    {
        return nghttp2_session_get_remote_settings(session_.get(), NGHTTP2_SETTINGS_HEADER_TABLE_SIZE);
    }
    std::size_t header_table_used() const { return nghttp2_session_get_hd_deflate_dynamic_table_size(session_.get()); }
    // The WINDOW_UPDATE frames received for the connection.
    std::size_t connection_window_updates() const { return connection_window_updates_; }
    // How much of the stream's request body has been sent.
    std::size_t body_sent(std::int32_t stream) const
    {
        const auto found = bodies_.find(stream);
        return found == bodies_.end() ? 0 : found->second->sent;
    }
    bool goaway_received() const { return goaway_.has_value(); }
    // The error code of the server's GOAWAY, if it sent one.
    std::optional<std::uint32_t> goaway_code() const { return goaway_; }

private:
    struct BodySource {
        std::string body;
        std::size_t sent;
    };
    struct SessionDeleter {
        void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
    };

    using Fields = std::vector<std::pair<std::string, std::string>>;

    static Fields header_block(std::string_view method, std::string_view path, Fields fields,
                               std::string_view authority)
    {
        Fields all{{":method", std::string(method)}, {":path", std::string(path)}, {":scheme", "http"}};
        if (!authority.empty()) {
            all.emplace_back(":authority", std::string(authority));
        }
        all.insert(all.end(), fields.begin(), fields.end());
        return all;
    }

    // Views of `fields`, which must outlive them.
    static std::vector<nghttp2_nv> name_values(Fields& fields)
    {
        std::vector<nghttp2_nv> headers;
        for (auto& [name, value] : fields) {
            headers.push_back({reinterpret_cast<std::uint8_t*>(name.data()),
                               reinterpret_cast<std::uint8_t*>(value.data()), name.size(), value.size(),
                               NGHTTP2_NV_FLAG_NONE});
        }
        return headers;
    }

    static Http2TestClient& self(void* user_data) { return *static_cast<Http2TestClient*>(user_data); }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t name_length, const std::uint8_t* value, std::size_t value_length, std::uint8_t,
                         void* user_data)
    {
        self(user_data).answers_[frame->hd.stream_id].headers.emplace(
            std::string(reinterpret_cast<const char*>(name), name_length),
            std::string(reinterpret_cast<const char*>(value), value_length));
        return 0;
    }
    static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream, const std::uint8_t* data,
                             std::size_t length, void* user_data)
    {
        self(user_data).answers_[stream].body.append(reinterpret_cast<const char*>(data), length);
        return 0;
    }
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data)
    {
        auto& client = self(user_data);
        if (frame->hd.type == NGHTTP2_GOAWAY) {
            client.goaway_ = frame->goaway.error_code;
        }
        if (frame->hd.type == NGHTTP2_WINDOW_UPDATE && frame->hd.stream_id == 0) {
            ++client.connection_window_updates_;
        }
        if (frame->hd.type == NGHTTP2_DATA) {
            ++client.answers_[frame->hd.stream_id].data_frames;
        }
        if ((frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS) &&
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
            client.answers_[frame->hd.stream_id].ended = true;
        }
        if (frame->hd.type == NGHTTP2_RST_STREAM) {
            client.answers_[frame->hd.stream_id].reset = frame->rst_stream.error_code;
        }
        return 0;
    }
    static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void* user_data)
    {
        auto& body = *static_cast<BodySource*>(source->ptr);
        const auto size = std::min({length, self(user_data).data_frame_limit_, body.body.size() - body.sent});
        std::copy_n(body.body.data() + body.sent, size, buffer);
        body.sent += size;
        if (body.sent == body.body.size()) {
            *flags |= NGHTTP2_DATA_FLAG_EOF;
        }
        return static_cast<ssize_t>(size);
    }

    std::unique_ptr<nghttp2_session, SessionDeleter> session_;
    std::map<std::int32_t, std::unique_ptr<BodySource>> bodies_;
    std::map<std::int32_t, Answer> answers_;
    std::optional<std::uint32_t> goaway_;
    std::size_t connection_window_updates_ = 0;
    std::size_t data_frame_limit_ = std::numeric_limits<std::size_t>::max();
};

}  // namespace tovra::net
