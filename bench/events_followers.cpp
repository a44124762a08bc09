// Followers of the helper's log through GET /events, many in one process, for
// bench/follow_events.sh. Each follower has its own keep-alive HTTP/1.1 connection and, as an
// application following the log would, asks "GET /events?after=<the last number it read>&wait=25"
// again as soon as an answer has ended, from the newest entry held at its start until it reads
// the line "stamp-done". The managed demo's "stamp T" lines carry the writer's monotonic clock,
// which this process reads too: now - T, when a follower reads the line, is its delay.
// One thread and one epoll serve every follower, so that they take as little of the machine's
// cores from the helper as they can; a line's delay runs until its own follower has read it.
//
// usage: events_followers [FOLLOWERS] [LINES] [GIVE_UP_SECONDS]
//   FOLLOWERS followers (default 100), LINES stamped lines expected (default 10000), each
//   follower giving up GIVE_UP_SECONDS (default 60) after the start.
// Prints "following: ..." once every follower knows where it starts, then the figures once
// every follower has read the last line or given up. Exits 1 only when a follower could not
// follow: no connection, or an answer other than 200 or one that could not be read.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t HELPER_PORT = 47890;
constexpr std::string_view HELPER_HOST = "127.0.0.1:47890";
constexpr int WAIT_SECONDS = 25;
constexpr std::string_view STAMP = "stamp ";
constexpr std::string_view LAST_LINE = "stamp-done";

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "events_followers: %s\n", what.c_str());
    std::exit(1);
}

std::optional<std::uint64_t> whole_number(std::string_view text, int base = 10)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::int64_t monotonic_nanoseconds(Clock::time_point when)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
}

// One line of an answer: the members of its compact JSON object that a follower reads.
struct Entry {
    std::optional<std::uint64_t> seq;
    std::optional<std::uint64_t> missed;
    bool reset = false;
    std::optional<std::string_view> text;  // as escaped in the JSON: "stamp T" needs no escape
};

// Moves past the JSON string at the front of `json`; false when it does not end.
bool skip_string(std::string_view& json)
{
    for (std::size_t at = 1; at < json.size(); ++at) {
        if (json[at] == '\\') {
            ++at;
        } else if (json[at] == '"') {
            json.remove_prefix(at + 1);
            return true;
        }
    }
    return false;
}

// Moves past the value at the front of `json`, of any kind, up to the ',' or '}' after it: a
// program's object is skipped whole, and a text that holds JSON is never read as members.
bool skip_value(std::string_view& json)
{
    int depth = 0;
    while (!json.empty()) {
        const char c = json.front();
        if (c == '"') {
            if (!skip_string(json)) {
                return false;
            }
            continue;
        }
        if (depth == 0 && (c == ',' || c == '}')) {
            return true;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
        json.remove_prefix(1);
    }
    return false;
}

void keep_member(Entry& entry, std::string_view key, std::string_view value)
{
    if (key == "seq") {
        entry.seq = whole_number(value);
    } else if (key == "missed") {
        entry.missed = whole_number(value);
    } else if (key == "reset") {
        entry.reset = value == "true";
    } else if (key == "text" && value.size() >= 2 && value.front() == '"') {
        entry.text = value.substr(1, value.size() - 2);
    }
}

// The members of one line, or nothing when it is not one compact JSON object.
std::optional<Entry> read_entry(std::string_view json)
{
    Entry entry;
    if (!json.starts_with('{')) {
        return std::nullopt;
    }
    json.remove_prefix(1);
    if (json == "}") {
        return entry;
    }
    for (;;) {
        const auto key_start = json;
        if (!json.starts_with('"') || !skip_string(json)) {
            return std::nullopt;
        }
        const auto key = key_start.substr(1, key_start.size() - json.size() - 2);
        if (!json.starts_with(':')) {
            return std::nullopt;
        }
        json.remove_prefix(1);
        const auto value_start = json;
        if (!skip_value(json)) {
            return std::nullopt;
        }
        keep_member(entry, key, value_start.substr(0, value_start.size() - json.size()));
        if (json == "}") {
            return entry;
        }
        if (!json.starts_with(',')) {
            return std::nullopt;
        }
        json.remove_prefix(1);
    }
}

// The value of header `name` (lowercase, with its colon) in a lowercased head, trimmed.
std::optional<std::string_view> header_value(std::string_view head, std::string_view name)
{
    const auto at = head.find("\r\n" + std::string(name));
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    auto value = head.substr(at + 2 + name.size());
    value = value.substr(0, value.find("\r\n"));
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t");
    return first == std::string_view::npos ? std::string_view() : value.substr(first, last - first + 1);
}

// Reads the answers on one connection as their bytes come: the head, then the body by its
// Content-Length or in chunks, handing on each body line as soon as its line feed is in, so
// that a line's delay does not include the lines after it in the same answer.
class AnswerReader {
public:
    enum class Progress { partial, complete, malformed };
    using LineHandler = std::function<void(std::string_view)>;

    Progress read(std::string_view bytes, const LineHandler& on_line)
    {
        if (stage_ == Stage::head) {
            return read_head(bytes, on_line);
        }
        while (!bytes.empty()) {
            const bool data = stage_ == Stage::body || stage_ == Stage::chunk_data;
            if (const auto ended = data ? take_data(bytes, on_line) : take_framing(bytes, on_line)) {
                return *ended == Progress::complete && !bytes.empty() ? Progress::malformed : *ended;
            }
        }
        return Progress::partial;
    }

    // The status of the answer being read, or of the last one.
    int status() const { return status_; }
    // Whether the helper closes the connection after the answer.
    bool closes() const { return closes_; }

    // A new connection starts with a new answer.
    void restart() { *this = AnswerReader(); }

private:
    enum class Stage { head, body, chunk_size, chunk_data, chunk_end, trailers };

    Progress read_head(std::string_view bytes, const LineHandler& on_line)
    {
        pending_.append(bytes);
        const auto end = pending_.find("\r\n\r\n");
        if (end == std::string::npos) {
            return Progress::partial;
        }
        const std::string rest = pending_.substr(end + 4);
        pending_.resize(end + 2);
        const bool understood = take_head();
        pending_.clear();
        if (!understood) {
            return Progress::malformed;
        }
        if (stage_ == Stage::body && left_ == 0) {
            return rest.empty() ? end_answer(on_line) : Progress::malformed;
        }
        return read(rest, on_line);
    }

    bool take_head()
    {
        std::string head = pending_;
        std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
        if (!head.starts_with("http/1.") || head.size() < 12) {
            return false;
        }
        status_ = static_cast<int>(whole_number(std::string_view(head).substr(9, 3)).value_or(0));
        closes_ = head.starts_with("http/1.0") || header_value(head, "connection:").value_or("") == "close";
        if (header_value(head, "transfer-encoding:").value_or("") == "chunked") {
            stage_ = Stage::chunk_size;
            return true;
        }
        const auto length = header_value(head, "content-length:");
        const auto bytes = length ? whole_number(*length) : std::nullopt;
        stage_ = Stage::body;
        left_ = bytes.value_or(0);
        return bytes.has_value();
    }

    std::optional<Progress> take_data(std::string_view& bytes, const LineHandler& on_line)
    {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
        hand_on_lines(bytes.substr(0, size), on_line);
        bytes.remove_prefix(size);
        left_ -= size;
        if (left_ > 0) {
            return std::nullopt;
        }
        if (stage_ == Stage::body) {
            return end_answer(on_line);
        }
        stage_ = Stage::chunk_end;
        return std::nullopt;
    }

    // Gathers a chunk's size line, the line feed after its data, or a trailer line.
    std::optional<Progress> take_framing(std::string_view& bytes, const LineHandler& on_line)
    {
        const auto feed = bytes.find('\n');
        const auto taken = feed == std::string_view::npos ? bytes.size() : feed + 1;
        pending_.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        if (feed == std::string_view::npos) {
            return std::nullopt;
        }
        const auto ended = take_framing_line(pending_, on_line);
        pending_.clear();
        return ended;
    }

    std::optional<Progress> take_framing_line(std::string_view line, const LineHandler& on_line)
    {
        if (stage_ == Stage::chunk_end) {
            stage_ = Stage::chunk_size;
            return line == "\r\n" ? std::nullopt : std::optional(Progress::malformed);
        }
        if (stage_ == Stage::trailers) {
            return line == "\r\n" ? std::optional(end_answer(on_line)) : std::nullopt;
        }
        const auto size = whole_number(line.substr(0, line.find_first_of(";\r")), 16);
        if (!size) {
            return Progress::malformed;
        }
        stage_ = *size == 0 ? Stage::trailers : Stage::chunk_data;
        left_ = *size;
        return std::nullopt;
    }

    void hand_on_lines(std::string_view data, const LineHandler& on_line)
    {
        for (auto feed = data.find('\n'); feed != std::string_view::npos; feed = data.find('\n')) {
            if (line_.empty()) {
                on_line(data.substr(0, feed));
            } else {
                line_.append(data.substr(0, feed));
                on_line(line_);
                line_.clear();
            }
            data.remove_prefix(feed + 1);
        }
        line_.append(data);
    }

    // A body that does not end in a line feed (an error text) still has its last line.
    Progress end_answer(const LineHandler& on_line)
    {
        if (!line_.empty()) {
            on_line(line_);
            line_.clear();
        }
        stage_ = Stage::head;
        return Progress::complete;
    }

    Stage stage_ = Stage::head;
    std::string pending_;     // the head, or a framing line, not yet complete
    std::string line_;        // a body line not yet complete
    std::uint64_t left_ = 0;  // bytes left in the body or the chunk
    int status_ = 0;
    bool closes_ = false;
};

int connect_to_helper()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(HELPER_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail(std::string("cannot connect to ") + std::string(HELPER_HOST) + ": " + std::strerror(errno));
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// What a follower counted, for the figures.
struct Counts {
    std::uint64_t stamped = 0;  // stamped lines read
    std::uint64_t entries = 0;  // numbered entries read while following
    std::uint64_t answers = 0;
    std::uint64_t gaps = 0;    // numbers skipped between two entries read
    std::uint64_t missed = 0;  // what the {"missed":N} lines add up to
    std::uint64_t missed_lines = 0;
    std::uint64_t resets = 0;
    std::uint64_t reconnections = 0;
    std::uint64_t unreadable = 0;  // lines that are not a compact JSON object
};

class Follower {
public:
    enum class State { starting, following, finished };

    Follower(int epoll, std::uint32_t index, std::vector<std::int64_t>& delays)
        : epoll_(epoll), index_(index), delays_(delays)
    {
        open_connection();
    }
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;
    ~Follower() { close_connection(); }

    State state() const { return state_; }
    const Counts& counts() const { return counts_; }
    std::uint64_t last_seq() const { return last_seq_.value_or(0); }

    // Reads what the helper has sent, with one recv.
    void read_some(char* buffer, std::size_t size)
    {
        const ssize_t received = recv(fd_, buffer, size, 0);
        const auto now = Clock::now();
        if (received < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        if (received <= 0) {
            reconnect();
            return;
        }
        const auto progress = reader_.read(std::string_view(buffer, static_cast<std::size_t>(received)),
                                           [this, now](std::string_view line) { take_line(line, now); });
        if (progress == AnswerReader::Progress::malformed) {
            fail("an answer to GET /events that could not be read");
        }
        if (progress == AnswerReader::Progress::complete) {
            end_answer();
        }
    }

private:
    void open_connection()
    {
        fd_ = connect_to_helper();
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = index_;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd_, &event);
        reader_.restart();
        if (!ask()) {
            fail(std::string("cannot send GET /events: ") + std::strerror(errno));
        }
    }

    void close_connection()
    {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

    // The helper closed the connection: the follower goes on where it was, on a new one.
    void reconnect()
    {
        close_connection();
        ++counts_.reconnections;
        open_connection();
    }

    // Asks for what follows the last entry read; at the start, for where that is.
    bool ask()
    {
        std::string request = "GET /events?after=" + std::to_string(last_seq());
        if (state_ != State::starting) {
            request += "&wait=" + std::to_string(WAIT_SECONDS);
        }
        request += " HTTP/1.1\r\nHost: " + std::string(HELPER_HOST) + "\r\n\r\n";
        return send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    }

    void end_answer()
    {
        ++counts_.answers;
        if (reader_.status() != 200) {
            fail("GET /events answered " + std::to_string(reader_.status()) + ": " + error_text_);
        }
        if (state_ == State::starting) {
            state_ = State::following;
        }
        if (seen_last_line_) {
            state_ = State::finished;
            close_connection();
            return;
        }
        if (reader_.closes() || !ask()) {
            reconnect();
        }
    }

    void take_line(std::string_view line, Clock::time_point now)
    {
        if (reader_.status() != 200) {
            error_text_.append(line);
            return;
        }
        const auto entry = read_entry(line);
        if (!entry) {
            ++counts_.unreadable;
            return;
        }
        if (state_ == State::starting) {
            last_seq_ = entry->seq ? entry->seq : last_seq_;
            return;
        }
        take_entry(*entry, now);
    }

    void take_entry(const Entry& entry, Clock::time_point now)
    {
        if (entry.missed) {
            counts_.missed += *entry.missed;
            ++counts_.missed_lines;
        }
        if (entry.reset) {
            ++counts_.resets;
            last_seq_.reset();
        }
        // An entry read before a reconnection may come again after it.
        if (!entry.seq || (last_seq_ && *entry.seq <= *last_seq_)) {
            return;
        }
        if (last_seq_ && *entry.seq > *last_seq_ + 1) {
            counts_.gaps += *entry.seq - *last_seq_ - 1;
        }
        last_seq_ = entry.seq;
        ++counts_.entries;
        if (entry.text) {
            take_text(*entry.text, now);
        }
    }

    void take_text(std::string_view text, Clock::time_point now)
    {
        if (text == LAST_LINE) {
            seen_last_line_ = true;
            return;
        }
        const auto stamp = text.starts_with(STAMP) ? whole_number(text.substr(STAMP.size())) : std::nullopt;
        if (stamp) {
            ++counts_.stamped;
            delays_.push_back(monotonic_nanoseconds(now) - static_cast<std::int64_t>(*stamp));
        }
    }

    int epoll_;
    std::uint32_t index_;
    std::vector<std::int64_t>& delays_;
    int fd_ = -1;
    State state_ = State::starting;
    bool seen_last_line_ = false;
    std::optional<std::uint64_t> last_seq_;
    AnswerReader reader_;
    std::string error_text_;
    Counts counts_;
};

struct Settings {
    std::uint64_t followers = 100;
    std::uint64_t lines = 10000;
    std::uint64_t give_up_seconds = 60;
};

Settings read_settings(int argc, char** argv)
{
    Settings settings;
    std::uint64_t* const fields[] = {&settings.followers, &settings.lines, &settings.give_up_seconds};
    if (argc > static_cast<int>(std::size(fields)) + 1) {
        fail("usage: events_followers [FOLLOWERS] [LINES] [GIVE_UP_SECONDS]");
    }
    for (int i = 1; i < argc; ++i) {
        const auto value = whole_number(argv[i]);
        if (!value) {
            fail("usage: events_followers [FOLLOWERS] [LINES] [GIVE_UP_SECONDS]");
        }
        *fields[i - 1] = *value;
    }
    return settings;
}

class Followers {
public:
    explicit Followers(const Settings& settings) : settings_(settings), epoll_(epoll_create1(EPOLL_CLOEXEC))
    {
        if (epoll_ < 0) {
            fail(std::string("epoll_create1: ") + std::strerror(errno));
        }
        delays_.reserve(settings.followers * settings.lines);
        for (std::uint64_t i = 0; i < settings.followers; ++i) {
            followers_.push_back(std::make_unique<Follower>(epoll_, static_cast<std::uint32_t>(i), delays_));
        }
    }
    Followers(const Followers&) = delete;
    Followers& operator=(const Followers&) = delete;
    ~Followers() { close(epoll_); }

    // Serves every follower until each has read the last line or the time to give up has come.
    void run()
    {
        const auto give_up = Clock::now() + std::chrono::seconds(settings_.give_up_seconds);
        std::size_t starting = followers_.size();
        std::size_t unfinished = followers_.size();
        static char buffer[1 << 16];
        epoll_event events[256];
        while (unfinished > 0 && Clock::now() < give_up) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - Clock::now());
            const int ready =
                epoll_wait(epoll_, events, static_cast<int>(std::size(events)), static_cast<int>(left.count()));
            for (int i = 0; i < ready; ++i) {
                auto& follower = *followers_[events[i].data.u32];
                const auto before = follower.state();
                follower.read_some(buffer, sizeof buffer);
                const auto after = follower.state();
                starting -= before == Follower::State::starting && after != before ? 1 : 0;
                unfinished -= before != Follower::State::finished && after == Follower::State::finished ? 1 : 0;
                announce_start(before == Follower::State::starting && starting == 0);
            }
        }
    }

    void print_figures() const
    {
        Counts total;
        std::uint64_t fewest = settings_.lines;
        std::uint64_t most = 0;
        std::uint64_t not_read = 0;
        std::size_t gave_up = 0;
        for (const auto& follower : followers_) {
            const auto& counts = follower->counts();
            add(total, counts);
            fewest = std::min(fewest, counts.stamped);
            most = std::max(most, counts.stamped);
            not_read += settings_.lines - std::min(settings_.lines, counts.stamped);
            gave_up += follower->state() != Follower::State::finished ? 1 : 0;
        }
        std::printf(
            "followers: %zu, one keep-alive HTTP/1.1 connection each, one thread; stamped lines expected: %llu\n",
            followers_.size(), printable(settings_.lines));
        std::printf("answers: %llu, %.1f entries each\n", printable(total.answers),
                    total.answers == 0 ? 0.0 : static_cast<double>(total.entries) / static_cast<double>(total.answers));
        std::printf("delivered per follower: min %llu, max %llu; lines missed in total: %llu\n", printable(fewest),
                    printable(most), printable(not_read));
        std::printf(
            "  gaps in seq %llu, {\"missed\"} lines %llu (for %llu entries), followers that gave up %zu, resets %llu, "
            "reconnections %llu, unreadable lines %llu\n",
            printable(total.gaps), printable(total.missed_lines), printable(total.missed), gave_up,
            printable(total.resets), printable(total.reconnections), printable(total.unreadable));
        print_delays();
        print_own_cpu();
    }

private:
    void announce_start(bool every_follower_started) const
    {
        if (!every_follower_started) {
            return;
        }
        std::uint64_t newest = 0;
        for (const auto& follower : followers_) {
            newest = std::max(newest, follower->last_seq());
        }
        std::printf("following: %zu followers from seq %llu\n", followers_.size(), printable(newest));
        std::fflush(stdout);
    }

    static void add(Counts& total, const Counts& counts)
    {
        total.entries += counts.entries;
        total.answers += counts.answers;
        total.gaps += counts.gaps;
        total.missed += counts.missed;
        total.missed_lines += counts.missed_lines;
        total.resets += counts.resets;
        total.reconnections += counts.reconnections;
        total.unreadable += counts.unreadable;
    }

    static unsigned long long printable(std::uint64_t value) { return static_cast<unsigned long long>(value); }

    void print_delays() const
    {
        if (delays_.empty()) {
            std::printf("delay at delivery: no stamped line delivered\n");
            return;
        }
        std::vector<std::int64_t> sorted = delays_;
        std::sort(sorted.begin(), sorted.end());
        const auto at = [&](double fraction) {
            const auto index = std::min(sorted.size() - 1, static_cast<std::size_t>(fraction * sorted.size()));
            return static_cast<double>(sorted[index]) / 1e6;
        };
        std::printf("delay at delivery over %zu lines: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", sorted.size(), at(0.5),
                    at(0.99), static_cast<double>(sorted.back()) / 1e6);
    }

    static void print_own_cpu()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const auto seconds = [](const timeval& time) {
            return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
        };
        std::printf("followers' own CPU: %.2f s user, %.2f s system\n", seconds(usage.ru_utime),
                    seconds(usage.ru_stime));
    }

    Settings settings_;
    int epoll_;
    std::vector<std::int64_t> delays_;
    std::vector<std::unique_ptr<Follower>> followers_;
};

}  // namespace

int main(int argc, char** argv)
{
    Followers followers(read_settings(argc, argv));
    followers.run();
    followers.print_figures();
    return 0;
}
