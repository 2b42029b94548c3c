// The tuning page's server side without the network: requests in, replies out. The HTTP
// library (ServeHttp.cpp) only carries them, so tests and the fuzz target drive this
// class directly. Conversions run through the reentrant interface, on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <utility>
#include <vector>

typedef struct qelv_converter qelv_converter;  // qelv/converter.h
typedef struct qelv_result qelv_result;

namespace qelv::cli {

struct HttpRequest {
    std::string method;  // "GET", "POST"
    std::string path;    // without the query: "/api/convert"
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::multimap<std::string, std::string> params;   // the decoded query
    std::string body;
};

struct HttpReply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct ServeLimits {
    std::size_t maxUploadBytes = 48u << 20;      // an encoded picture file
    std::int64_t maxPixels = 40'000'000;         // width x height as the header announces it
    long long memoryBudgetMB = 2048;             // a conversion's working memory
    std::size_t maxStoredBytes = 256u << 20;     // all uploaded pictures kept together
    std::size_t maxStoredPictures = 16;          // uploaded pictures kept (the oldest goes)
    std::size_t maxResults = 16;                 // finished conversions kept for download
    int parallelConversions = 2;                 // conversions running at the same time
};

class ServeApp {
public:
    // pictures: files named on the command line, offered in the page's list. port: the
    // port the server listens on, for the Host and Origin checks.
    ServeApp(std::vector<std::string> pictures, int port, ServeLimits limits = {});
    ~ServeApp();
    ServeApp(const ServeApp&) = delete;
    ServeApp& operator=(const ServeApp&) = delete;

    // Any thread; several at once.
    HttpReply handle(const HttpRequest& request);

    void setPort(int port) { port_ = port; }

private:
    struct Picture {
        std::string id, name;
        std::string path;   // a file named on the command line
        std::string bytes;  // an uploaded file
        std::optional<std::int64_t> width, height;
    };
    struct StoredResult;

    bool fromThisPage(const HttpRequest& request) const;
    HttpReply info() const;
    HttpReply source(const std::string& id);
    HttpReply upload(const HttpRequest& request);
    HttpReply convert(const HttpRequest& request);
    HttpReply download(const std::string& name, bool attachment);

    std::shared_ptr<const Picture> findPicture(const std::string& id);

    // Cancelling the conversion a page started before its newest one.
    void startRunning(const std::string& client, qelv_converter* converter);
    void stopRunning(const std::string& client, qelv_converter* converter);

    ServeLimits limits_;
    int port_;
    std::mutex mutex_;  // guards everything below
    std::vector<std::shared_ptr<const Picture>> named_;
    std::deque<std::shared_ptr<const Picture>> uploads_;
    std::size_t uploadedBytes_ = 0;
    std::deque<std::shared_ptr<StoredResult>> results_;
    std::map<std::string, qelv_converter*> running_;  // by client, not owned
    std::uint64_t serial_ = 0;
    std::counting_semaphore<64> slots_;
};

// The equivalent command line for a picture and the settings, in the order of the
// command's help: "qelv --preset photo --minimum-area 20 photo.jpg -o photo.svg".
// options: (option, value) pairs such as ("--seams", "exact"), appended as given.
std::string commandLine(const std::string& picture, const std::string& preset,
                        const std::vector<std::pair<std::string, std::string>>& settings,
                        const std::vector<std::pair<std::string, std::string>>& options = {});

// A word as the shell reads it: unchanged when it is plain, else in single quotes.
std::string shellQuoted(const std::string& word);

}  // namespace qelv::cli
