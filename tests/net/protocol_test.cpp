// The codec a connection starts with: the first bytes, however the reads cut them, all reach
// the codec of their protocol.
#include "codec_driver.hpp"
#include "http2_test_client.hpp"

#include "service/net/protocol.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::net {
namespace {

// The codec that carries the connection once it has received `reads`, handed over as the
// connection hands it over.
std::unique_ptr<Codec> codec_after(const std::vector<std::string_view>& reads)
{
    std::unique_ptr<Codec> codec = std::make_unique<FirstBytesCodec>(support::fixed_http_date);
    for (const auto read : reads) {
        codec->receive(read);
        if (auto successor = codec->successor()) {
            codec = std::move(successor);
        }
    }
    return codec;
}

// Every cut of `bytes` into two reads, and one read a byte.
std::vector<std::vector<std::string_view>> cuts_of(std::string_view bytes)
{
    std::vector<std::vector<std::string_view>> cuts;
    for (std::size_t at = 1; at < bytes.size(); ++at) {
        cuts.push_back({bytes.substr(0, at), bytes.substr(at)});
    }
    std::vector<std::string_view> bytewise;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        bytewise.push_back(bytes.substr(at, 1));
    }
    cuts.push_back(std::move(bytewise));
    return cuts;
}

// Among the cuts, `P` then `OST /stop …` (an HTTP/1 request that begins as the HTTP/2 preface
// does) and the preface cut anywhere.
TEST(FirstBytes, EveryByteReachesTheCodecOfItsProtocol)
{
    Http2TestClient http2;
    http2.request("GET", "/ping");
    const struct {
        const char* what;
        std::string bytes;
        std::string method;
        std::string target;
    } cases[] = {
        {"HTTP/1", "POST /stop HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nContent-Length: 0\r\n\r\n", "POST", "/stop"},
        {"HTTP/2", http2.take_bytes(), "GET", "/ping"},
    };
    for (const auto& c : cases) {
        for (const auto& reads : cuts_of(c.bytes)) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(reads.size()) + " reads, the first " +
                         std::to_string(reads.front().size()) + " bytes");
            const auto codec = codec_after(reads);
            const auto request = codec->next_request();
            ASSERT_TRUE(request.has_value());
            EXPECT_EQ(request->request.method, c.method);
            EXPECT_EQ(request->request.target, c.target);
            EXPECT_FALSE(codec->next_request().has_value());
        }
    }
}

}  // namespace
}  // namespace tovra::net
