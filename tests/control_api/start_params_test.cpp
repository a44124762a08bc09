/*
 * Pins down what decode_start_params makes of a request body, either path and arg or a description
 * with line and column, and which values is_json_content_type takes for JSON. One table holds
 * bodies with their exact results or error texts; a separate test covers malformed input, where
 * just the position is required.
 */
#include "service/hub/start_params.hpp"

#include <gtest/gtest.h>

namespace tovra::hub {
namespace {

// In a row that expects an error, path and arg are left empty and are not compared.
struct DecodeCase {
    std::string body;
    std::string path;  // expected on success
    std::string arg;
    std::string error;  // expected description; empty when the body decodes
};

class DecodeStartParams : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeStartParams, DecodesOrDescribesTheFirstProblem)
{
    const auto& c = GetParam();
    const auto decoded = decode_start_params(c.body);
    // The ASSERTs end the test before the result is read the wrong way: a failed decode has no
    // path or arg, a successful one no error.
    if (!c.error.empty()) {
        ASSERT_FALSE(decoded) << c.body;
        EXPECT_EQ(decoded.error(), c.error);
    } else {
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->path, c.path);
        EXPECT_EQ(decoded->arg, c.arg);
    }
}

// Columns count from 1 and show where the decoder noticed the problem. With path given twice, the
// first member ends at column 12 and the second key at 18, which is reported. A number ends only
// at the character after it, so the 5 at column 19 is reported at 20, while null is reported where
// it starts, at 9. A missing field shows at the closing brace. The NUL row passes the length 10
// because a plain literal would stop after "nul".
INSTANTIATE_TEST_SUITE_P(
    Bodies, DecodeStartParams,
    testing::Values(
        DecodeCase{R"({"path":"C:\\a b\\p.exe","arg":"x y"})", "C:\\a b\\p.exe", "x y", ""},
        DecodeCase{R"( {"arg":"","path":""} )", "", "", ""},
        DecodeCase{"{\"path\":\"p\",\"arg\":\"a\"}\r\n\t\r", "p", "a", ""},
        DecodeCase{R"({"path":"p","arg":"a","extra":[1,{"path":5}],"more":null})", "p", "a", ""},
        DecodeCase{R"(["p","a"])", "p", "a", ""},
        DecodeCase{R"({"path":"\u00e9\n","arg":"nul\u0000inside"})", "\xc3\xa9\n", std::string("nul\0inside", 10), ""},
        DecodeCase{R"({"arg":"a"})", "", "", "missing field `path` at line 1 column 11"},
        DecodeCase{"{}", "", "", "missing field `path` at line 1 column 2"},
        DecodeCase{"{\n  \"path\": \"p\"\n}", "", "", "missing field `arg` at line 3 column 1"},
        DecodeCase{R"({"path":"p","path":"q","arg":"a"})", "", "", "duplicate field `path` at line 1 column 18"},
        DecodeCase{R"({"path":"p","arg":"a","arg":"b"})", "", "", "duplicate field `arg` at line 1 column 27"},
        DecodeCase{"{\"path\":\"p\",\n  \"path\": \"q\",\n  \"arg\": \"a\"\n}", "", "",
                   "duplicate field `path` at line 2 column 8"},
        DecodeCase{"{\"path\":\"p\",\n  \"arg\": 5,\n  \"more\": 1\n}\n", "", "",
                   "invalid type: integer `5`, expected a string at line 2 column 11"},
        DecodeCase{R"({"path":"p","arg":5})", "", "",
                   "invalid type: integer `5`, expected a string at line 1 column 20"},
        DecodeCase{R"({"path":null,"arg":"a"})", "", "", "invalid type: null, expected a string at line 1 column 9"},
        DecodeCase{R"({"path":["p"],"arg":"a"})", "", "",
                   "invalid type: sequence, expected a string at line 1 column 9"},
        DecodeCase{R"("p")", "", "", "invalid type: string \"p\", expected struct StartParams at line 1 column 3"},
        DecodeCase{"12", "", "", "invalid type: integer `12`, expected struct StartParams at line 1 column 3"},
        DecodeCase{R"(["p"])", "", "",
                   "invalid length 1, expected struct StartParams with 2 elements at line 1 column 5"},
        DecodeCase{R"(["p","a","b"])", "", "",
                   "invalid length 3, expected struct StartParams with 2 elements at line 1 column 13"},
        DecodeCase{R"([1,"a"])", "", "", "invalid type: integer `1`, expected a string at line 1 column 3"},
        DecodeCase{R"({"path":"p","arg":"a"} x)", "", "", "trailing characters at line 1 column 24"}));

// Covers a cut-off object, an unknown escape, a byte that is not UTF-8 and an empty body; the
// wording of these errors is left open.
TEST(DecodeStartParams, SyntaxErrorsCarryThePosition)
{
    for (const char* body :
         {R"({"path":"p","arg":"a")", R"({"path":"\q","arg":"a"})", "{\"path\":\"\xff\",\"arg\":\"a\"}", ""}) {
        const auto decoded = decode_start_params(body);
        ASSERT_FALSE(decoded) << body;
        EXPECT_NE(decoded.error().find(" at line 1 column "), std::string::npos) << decoded.error();
    }
}

TEST(JsonContentType, AcceptsApplicationJsonWithAnyParameters)
{
    for (const char* value :
         {"application/json", "APPLICATION/JSON; charset=latin1", " application/Json ;x=y", "application/json\t"}) {
        EXPECT_TRUE(is_json_content_type(value)) << value;
    }
    // The subtype has to match to its end, so json-patch and jsonx fail although they begin with
    // json. Spaces and tabs around the type are ignored, but another control character such as
    // \x01 is not.
    for (const char* value : {"text/plain", "*/*", "application/json-patch", "application", "application/", "/json",
                              "application/json\x01", "application/js on", "application/jsonx; a=b"}) {
        EXPECT_FALSE(is_json_content_type(value)) << value;
    }
}

}  // namespace
}  // namespace tovra::hub
