// The document worker with a back door for tests alone: see GuideWorkerProbe.h.

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/browser/worker/GuideWorkerMain.h"
#include "support/GuideWorkerProbe.h"

namespace protocol = platform::GuideProtocol;

int main()
{
    platform::GuideWorker::Options options;
    options.extra = [](const protocol::Header &header, const QByteArray &payload) -> QByteArray {
        protocol::Failed answer;
        // Anything but the probe kind, or a payload without both a mode byte and at least one path
        // byte, gets the message unknown.
        if (header.kind != probe::Kind || payload.size() < 2) {
            answer.message = QStringLiteral("unknown");
        } else {
            const QByteArray path = payload.mid(1);
            // A leading w opens for writing, creating the file with mode 0600; any other first
            // byte opens read-only.
            const int fd = payload[0] == 'w' ? ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)
                                             : ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            // Only whether the open succeeds is reported, so a good descriptor is closed at once;
            // the answer always goes back as a Failed frame under the request's call number.
            answer.message = fd >= 0 ? probe::Opened : QString::fromLatin1(strerrorname_np(errno));
            if (fd >= 0)
                ::close(fd);
        }
        return protocol::Frame(protocol::Kind::Failed, header.call, protocol::Encode(answer));
    };
    platform::GuideWorker::Run(options);
}
