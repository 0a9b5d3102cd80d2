#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

namespace platform {

// One fetch of an address that may hold a guide, as both the browser and the
// search of every channel send it: the same request, the same limits, the
// same test of whether the answer is a guide, the same words for what went
// wrong. It decides as soon as the answer says what it is, so that a web
// page can go to the engine (which fetches it again with its own cookies)
// before its body has come.
class GuideFetch : public QObject
{
    Q_OBJECT

public:
    enum class Kind {
        Undecided,
        // A guide (PDF), by its type or its first bytes; also a body over the
        // limit, which is never a page the engine should load.
        Guide,
        // Anything else: an error page, a redirect's end, a web page.
        Page,
    };
    // Redirects before the fetch gives up (the engine, which has its own
    // limit, then shows its page about the loop).
    static constexpr int MostRedirects = 10;
    // The program's users read Japanese; the sites answer in it where they can.
    static inline const QString AcceptLanguage = QStringLiteral("ja");
    static inline const QString NotAGuide = QStringLiteral("番組表 (PDF) ではありません");

    // What a guide held from an earlier fetch was, for a conditional request.
    struct Validators
    {
        QByteArray etag;
        QByteArray lastModified;
    };

    // Sends the request at once. silenceMs: how long the connection may stay
    // silent before the fetch is given up.
    GuideFetch(QNetworkAccessManager *network, const QUrl &url, int silenceMs, QObject *parent,
               const Validators &validators = {});
    ~GuideFetch() override;

    Kind Decision() const { return m_kind; }
    const QUrl &Requested() const { return m_requested; }
    // Where the redirects ended; the requested address until an answer came.
    QUrl Reached() const;
    int Status() const;
    // "404 Not Found", "500" ...
    QString StatusText() const;
    // The guide held before is still the site's (an answer 304 to the
    // conditional request).
    bool NotModified() const;
    // The connection stayed silent for the whole limit.
    bool Silent() const;
    bool TooLarge() const { return m_tooLarge; }
    // The transfer failed (no connection, cut short ...); false for an answer
    // that came whole, whatever its status said.
    bool Failed() const;
    QString ErrorString() const;
    // Why the guide this fetch brought cannot be opened: silent, over the
    // limit, cut short; empty when nothing went wrong on the way.
    QString Failure() const;

    QByteArray TakeBody() { return std::exchange(m_body, {}); }
    // The name the site gives the file, else the address's, else "guide.pdf".
    QString FileName() const;
    Validators ValidatorsOfAnswer() const;

signals:
    // Once, as soon as the answer says what it is (at the latest just before
    // Finished).
    void Decided(Kind kind);
    void Finished();

private:
    void data();
    void done();
    void decide(Kind kind);

    QNetworkReply *m_reply;
    QUrl m_requested;
    int m_silenceMs;
    QByteArray m_body;
    Kind m_kind = Kind::Undecided;
    bool m_tooLarge = false;
    bool m_finished = false;
};

} // namespace platform
