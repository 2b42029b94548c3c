// The HTTP side of the tuning page: cpp-httplib carries requests to ServeApp and its
// replies back. It listens on 127.0.0.1 only.
#include "ServeCommand.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Interrupts.h"
#include "ServeApp.h"

namespace qelv::cli {
namespace {

// The help text below spells this number out by hand, so a change here needs the same change
// there.
constexpr int kDefaultPort = 8740;
constexpr int kExitUsage = 2;

// The 40 megapixels and 48 MB repeat the defaults of ServeLimits. runServe changes only
// parallelConversions there, so the text holds as long as those defaults stay.
const char* const kServeHelp = R"(usage: qelv serve [--port N] [PICTURE...]

Serves the tuning page on http://127.0.0.1:N/ (this machine only): pick or drop a
picture, move the sliders of the six settings, see the picture and its vector result
side by side and overlaid, download SVG, EPS or PostScript, and copy the qelv command
that gives the same file. The PICTUREs named are offered in the page's list.

      --port N          the port to listen on [8740]; 0: any free port (printed)
      --stop-after S    stop by itself after S seconds (for scripts and tests)
  -h, --help            show this help

The page converts pictures of up to 40 megapixels and 48 MB; larger ones are refused
with a message (convert them with the qelv command). Ctrl-C stops the server.
)";

struct ServeOptions {
    int port = kDefaultPort;
    double stopAfter = 0;  // seconds; 0: until interrupted
    std::vector<std::string> pictures;
    bool help = false;
};

// Starts at 2 because argv[1] is the word "serve". On false, problem holds the message to print.
// --help does not end the loop, so a bad argument after it is still an error; of a repeated option
// the last value counts.
bool parse(int argc, const char* const* argv, ServeOptions& options, std::string& problem) {
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read it again as a picture or an option.
        auto value = [&](const std::string& name) -> std::optional<std::string> {
            if (i + 1 >= argc) {
                problem = name + " needs a value";
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--port") {
            const auto text = value(arg);
            if (!text) return false;
            int port = -1;
            const auto [end, fault] = std::from_chars(text->data(), text->data() + text->size(), port);
            // The whole text must be the number: "80a" stops before its end, "70000" parses but is
            // out of range, and an empty value sets fault.
            if (fault != std::errc{} || end != text->data() + text->size() || port < 0 || port > 65535) {
                problem = "--port: '" + *text + "' is not a port number (0..65535)";
                return false;
            }
            options.port = port;
        } else if (arg == "--stop-after") {
            const auto text = value(arg);
            if (!text) return false;
            double seconds = 0;
            const auto [end, fault] = std::from_chars(text->data(), text->data() + text->size(), seconds);
            // Written as !(seconds > 0) so that "nan", which from_chars accepts, is refused too;
            // seconds <= 0 would let it through.
            if (fault != std::errc{} || end != text->data() + text->size() || !(seconds > 0)) {
                problem = "--stop-after: '" + *text + "' is not a positive number of seconds";
                return false;
            }
            options.stopAfter = seconds;
        } else if (!arg.empty() && arg.front() == '-') {
            // A picture whose name begins with a dash ends up here; it can be given as "./-a.jpg".
            problem = "unknown option " + arg + " for serve";
            return false;
        } else {
            if (!std::filesystem::is_regular_file(arg)) {
                problem = arg + ": no such picture file";
                return false;
            }
            options.pictures.push_back(arg);
        }
    }
    return true;
}

HttpRequest toRequest(const httplib::Request& in) {
    HttpRequest request;
    request.method = in.method;
    request.path = in.path;
    for (const auto& [name, value] : in.headers) {
        std::string lower = name;
        // HTTP header names ignore case, and ServeApp expects them in lower case. The unsigned
        // char parameter matters: tolower is undefined for negative char values.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        request.headers.emplace(lower, value);
    }
    for (const auto& [name, value] : in.params) request.params.emplace(name, value);
    request.body = in.body;
    return request;
}

// Both the normal handler and the exception handler answer through here, so error replies carry
// the same protective headers.
void send(const HttpReply& reply, httplib::Response& out) {
    out.status = reply.status;
    out.set_content(reply.body, reply.contentType.c_str());
    for (const auto& [name, value] : reply.headers) out.set_header(name.c_str(), value);
    // The page loads nothing from elsewhere and nothing it shows may run scripts.
    out.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src 'self' blob:; "
                   "connect-src 'self'; form-action 'none'; frame-ancestors 'none'");
    out.set_header("X-Content-Type-Options", "nosniff");
    out.set_header("Cache-Control", "no-store");
}

}  // namespace

int runServe(int argc, const char* const* argv) {
    ServeOptions options;
    std::string problem;
    if (!parse(argc, argv, options, problem)) {
        std::fprintf(stderr, "qelv serve: %s\n(qelv serve --help for more)\n", problem.c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(kServeHelp, stdout);
        return 0;
    }
    if (!installInterruptHandlers()) {
        std::fprintf(stderr, "qelv serve: cannot set up the Ctrl-C handling\n");
        return 1;
    }

    ServeLimits limits;
    // hardware_concurrency may return 0 when the count is unknown; the clamp then still gives 1.
    // With 6 processors it is 3, with 16 it is 4.
    limits.parallelConversions = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 1, 4);
    // Declared before the server, so it is destroyed after it: the handlers hold a reference to
    // it.
    ServeApp app(options.pictures, options.port, limits);
    httplib::Server server;
    // Larger bodies are cut off by the library itself; the app answers those just above
    // its own limit with a message.
    server.set_payload_max_length(limits.maxUploadBytes + (1u << 20));
    const auto handler = [&app](const httplib::Request& in, httplib::Response& out) { send(app.handle(toRequest(in)), out); };
    // The methods share one handler and one pattern, which leaves the routing by method and path
    // to ServeApp.
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Delete(".*", handler);
    server.Patch(".*", handler);
    server.Options(".*", handler);
    server.set_exception_handler([](const httplib::Request&, httplib::Response& out, std::exception_ptr) {
        send(HttpReply{500, "application/json", "{\"status\":\"failed\",\"error\":\"the server failed on this request\"}", {}}, out);
    });

    int port = options.port;
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port <= 0) {
        // Prints options.port because port may have been overwritten with -1 by now.
        std::fprintf(stderr, "qelv serve: cannot listen on 127.0.0.1:%d (in use? try --port)\n", options.port);
        return 1;
    }
    // Must come before the listener starts: with --port 0 the app was built with port 0, and its
    // Host and Origin checks need the real one. The field is a plain int that request threads read
    // without a lock.
    app.setPort(port);
    std::printf("qelv serve: http://127.0.0.1:%d/  (Ctrl-C stops)\n", port);
    // Into a pipe, stdout is buffered, and a script waiting for the printed port would not see it
    // while the server runs.
    std::fflush(stdout);

    // listen_after_bind blocks until the server is stopped, so it gets its own thread and this one
    // watches for Ctrl-C and the time limit.
    std::thread listener([&server]() { server.listen_after_bind(); });
    const auto start = std::chrono::steady_clock::now();
    while (!interrupted()) {
        // Checked only between waits, so the stop may come a little after S seconds. The steady
        // clock keeps changes of the system time out of it.
        if (options.stopAfter > 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= options.stopAfter)
            break;
        waitForWakeUp(200);
    }
    // stop makes listen_after_bind return; without it the join would wait forever. The join must
    // come before app and server go out of scope.
    server.stop();
    listener.join();
    std::printf("qelv serve: stopped\n");
    // Ctrl-C is the normal way to end the server, so it gives 0 just as --stop-after does.
    return 0;
}

}  // namespace qelv::cli
