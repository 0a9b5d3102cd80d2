// Whatever a server sends back, a fetch ends with a body or a clean
// platform::Error. The tests' loopback server, on threads of its own, answers
// the request with the fuzz input as raw bytes, then closes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "platform/Error.h"
#include "platform/HttpClient.h"
#include "platform/Stream.h"
#include "support/LoopbackServer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static LoopbackServer server;
    static const QString url = server.url(u"/fuzz");
    // Its request log would grow with every input.
    server.clear();
    // Sent as it is, then closed: a reply framed longer than it is ends at
    // once instead of waiting out the stall limit.
    server.setRoute("/fuzz", LoopbackServer::Script().send(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))));

    // A new client each time: no cookie or kept-alive connection carries
    // one input's effects into the next.
    platform::HttpClient client;
    client.SetStallTimeout(std::chrono::milliseconds(200));
    platform::MemoryStream body;
    try {
        client.Get(url, body);
    } catch (const platform::Error &e) {
        if (e.message().isEmpty())
            std::abort();
    }
    if (std::size_t(body.bytes.size()) > platform::HttpClient::PictureLimit)
        std::abort();
    return 0;
}
