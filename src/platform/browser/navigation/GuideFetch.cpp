/*
 * Sends one GET for an address that may hold a guide and sorts the answer into a guide or a page.
 * The constructor sends the request; data gathers each chunk and decides the kind as early as the
 * status, type or first five bytes allow; done reads what is left, settles the kind if data did
 * not, and emits Finished. decide lets only the first kind through, so Decided fires once. The
 * accessors read the reply's status, headers and error, and Failure joins them into one message.
 */
#include "platform/browser/navigation/GuideFetch.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include "platform/browser/worker/GuideProtocol.h"

namespace platform {

namespace {

// What a guide's type says before a byte of it has come.
bool pdfType(const QNetworkReply *reply)
{
    const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    // "Application/PDF; charset=x" becomes "application/pdf", so parameters and case do not change
    // the answer.
    const QString bare = type.section(u';', 0, 0).trimmed().toLower();
    return bare == u"application/pdf" || bare == u"application/x-pdf";
}

// The bytes every PDF begins with; a site may send a guide as anything.
const QByteArray PdfMagic = QByteArrayLiteral("%PDF-");

} // namespace

GuideFetch::GuideFetch(QNetworkAccessManager *network, const QUrl &url, int silenceMs, QObject *parent,
                       const Validators &validators)
    : QObject(parent)
    , m_requested(url)
    , m_silenceMs(silenceMs)
{
    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(MostRedirects);
    request.setTransferTimeout(silenceMs);
    // By the q weights a PDF ranks above HTML, and HTML above anything else.
    request.setRawHeader("Accept", "application/pdf,text/html;q=0.9,*/*;q=0.8");
    request.setRawHeader("Accept-Language", AcceptLanguage.toLatin1());
    if (!validators.etag.isEmpty())
        request.setRawHeader("If-None-Match", validators.etag);
    if (!validators.lastModified.isEmpty())
        request.setRawHeader("If-Modified-Since", validators.lastModified);
    m_reply = network->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &GuideFetch::data);
    connect(m_reply, &QNetworkReply::finished, this, &GuideFetch::done);
}

GuideFetch::~GuideFetch()
{
    // Disconnected first: an answer that arrives late is never seen.
    m_reply->disconnect(this);
    // Only a transfer still running is aborted; the reply is deleted through the event loop either
    // way.
    if (!m_reply->isFinished())
        m_reply->abort();
    m_reply->deleteLater();
}

void GuideFetch::decide(Kind kind)
{
    if (m_kind != Kind::Undecided)
        return;
    m_kind = kind;
    emit Decided(kind);
}

void GuideFetch::data()
{
    const QByteArray more = m_reply->readAll();
    // The limit is tested before appending, so m_body never passes BodyLimit. Past it the body is
    // dropped and the reply cut off; disconnecting before abort keeps the abort's finished signal
    // away, so done is called here, and the fetch ends as a Guide so that the engine never loads
    // it.
    if (m_body.size() + more.size() > GuideProtocol::BodyLimit) {
        m_tooLarge = true;
        m_body.clear();
        m_reply->disconnect(this);
        m_reply->abort();
        decide(Kind::Guide);
        done();
        return;
    }
    m_body += more;
    if (m_kind != Kind::Undecided)
        return;
    // Status 300 or more is a page at once. Otherwise a PDF type or the magic means Guide, five
    // bytes that are not the magic mean Page, and fewer leave the question to the next chunk.
    if (Status() >= 300)
        decide(Kind::Page);
    else if (pdfType(m_reply) || m_body.startsWith(PdfMagic))
        decide(Kind::Guide);
    else if (m_body.size() >= PdfMagic.size())
        decide(Kind::Page);
}

void GuideFetch::done()
{
    // The guard keeps reading the rest, deciding and Finished to one pass.
    if (m_finished)
        return;
    m_finished = true;
    m_reply->disconnect(this);
    // After the limit the body stays empty; a reply that is no longer open has nothing left to
    // read.
    if (!m_tooLarge && m_reply->isOpen())
        m_body += m_reply->readAll();
    // A guide by its type or first bytes only when it came whole and was no
    // error; whatever else the engine shows as it would.
    const bool guide = m_reply->error() == QNetworkReply::NoError && Status() < 300
                       && (pdfType(m_reply) || m_body.startsWith(PdfMagic));
    decide(guide ? Kind::Guide : Kind::Page);
    emit Finished();
}

QUrl GuideFetch::Reached() const
{
    return m_reply->url().isEmpty() ? m_requested : m_reply->url();
}

int GuideFetch::Status() const
{
    return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QString GuideFetch::StatusText() const
{
    const QString reason =
        QString::fromLatin1(m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    return QString::number(Status()) + (reason.isEmpty() ? QString() : u' ' + reason);
}

bool GuideFetch::NotModified() const
{
    return Status() == 304;
}

bool GuideFetch::Silent() const
{
    // Only the silence limit cancels a fetch that nobody dropped.
    return !m_tooLarge && m_reply->error() == QNetworkReply::OperationCanceledError;
}

bool GuideFetch::Failed() const
{
    // Qt counts an answer such as 404 as an error too; it came whole.
    return !m_tooLarge && m_reply->error() != QNetworkReply::NoError && Status() < 300;
}

QString GuideFetch::ErrorString() const
{
    return m_reply->errorString();
}

QString GuideFetch::Failure() const
{
    // BodyLimit >> 20 gives whole MiB: a limit of 16777216 bytes shows as 16.
    if (m_tooLarge)
        return QStringLiteral("番組表が大きすぎるため表示できません (%1 MiB を超えています)")
            .arg(GuideProtocol::BodyLimit >> 20);
    // The division truncates: 30000 ms shows as 30 seconds, 1500 ms as 1.
    if (Silent())
        return QStringLiteral("%1 秒待っても応答がありません").arg(m_silenceMs / 1000);
    if (Failed())
        return QStringLiteral("番組表を最後まで受け取れませんでした (%1)").arg(ErrorString());
    return {};
}

QString GuideFetch::FileName() const
{
    // Content-Disposition: attachment; filename="412.pdf"
    const QString disposition = QString::fromLatin1(m_reply->rawHeader("Content-Disposition"));
    const qsizetype at = disposition.indexOf(QStringLiteral("filename="), 0, Qt::CaseInsensitive);
    if (at >= 0) {
        // at + 9 skips the nine units of "filename="; the value ends at the next ';', a quoted one
        // at its closing quote, and QFileInfo keeps only the last path part, so "../x/412.pdf"
        // gives "412.pdf".
        QString name = disposition.mid(at + 9).section(u';', 0, 0).trimmed();
        if (name.startsWith(u'"'))
            name = name.mid(1).section(u'"', 0, 0);
        name = QFileInfo(name).fileName();
        if (!name.isEmpty())
            return name;
    }
    // Next comes the last path segment of where the redirects ended, and "guide.pdf" when that is
    // empty too.
    const QString name = Reached().fileName();
    return name.isEmpty() ? QStringLiteral("guide.pdf") : name;
}

GuideFetch::Validators GuideFetch::ValidatorsOfAnswer() const
{
    // Each header is empty when the site sent none; a later fetch sends this pair back as
    // If-None-Match and If-Modified-Since.
    return {m_reply->rawHeader("ETag"), m_reply->rawHeader("Last-Modified")};
}

} // namespace platform
