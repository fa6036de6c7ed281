// Reads the update server's reply into the updates it offers, as its bytes arrive: one pass of a
// streaming reader, bounded in depth and in the number of updates, so that no reply can hold the
// check longer than its bytes take to arrive.
#pragma once

#include "update.h"

#include <QString>
#include <QXmlStreamReader>

#include <map>
#include <vector>

// Every "request" element at any depth, in document order, that carries none of the markers
// "latest", "noSuchUpdate" or "noSuchComponent" as a child gives one update. Missing attributes
// and elements give empty texts, the first of repeated elements counts, and an element's text
// is all the text inside it; "critical" is set only by the exact text "true"; a "timestamp" that
// is not an unsigned decimal number gives 0. Texts are stored as UTF-8. What the publisher states
// about the package ("size", "sha256", "signature") is read with blanks around it trimmed. A size
// that is not an unsigned decimal number of 64 bits counts as not published. A digest is stored
// in lower case and a signature as given, even when malformed: the download refuses a package
// whose stated digest or signature it cannot read, rather than skip the check. An update listed
// again (same project, name and type) counts once, as first listed.
// A "delta" child of a request gives one of its deltas: its "from" attribute and its own first
// "link", "size", "sha256" and "signature" children, read as the package's. offered() keeps every
// delta as read, since the reply's signature covers them all; updates() keeps only those that
// can be used: a from-version of printable ASCII without blanks at its ends that differs from the
// update's version and from every other delta's, an http link to a ".zip" archive, a size and a
// 64-digit digest. A malformed delta is dropped, never its update. The signature is not checked
// here; the download does.
// The first "replySignature" element that is a child of the root (ReplySignedText) gives the
// reply's signature, its attributes and text read as they stand.
class UpdateReplyReader
{
public:
    enum class Progress {
        // The document has not ended yet.
        NeedsMore,
        // The root element has ended; bytes after it are not read.
        Complete,
        // Not XML, nested deeper than MostDepth, or more "request" elements than MostRequests.
        Refused,
    };

    // Far beyond what a reply needs, far below what costs time or stack to read.
    static constexpr int MostDepth = 64;
    static constexpr int MostRequests = 10000;

    // The reply's signature element as it came, each value in UTF-8.
    struct Signature
    {
        bool present = false;
        QByteArray key;
        QByteArray query;
        QByteArray issued;
        QByteArray expires;
        QByteArray signature;
    };

    UpdateReplyReader();

    // Reads the next bytes of the reply; the progress after them.
    [[nodiscard]] Progress addData(const QByteArray &bytes);
    // The offered updates, once Complete.
    [[nodiscard]] std::vector<Update> updates() const;
    // Every offered update in reply order, repeats included: what a signature covers.
    [[nodiscard]] std::vector<Update> offered() const;
    [[nodiscard]] Signature signature() const { return signatureRead; }
    QString errorString() const { return error; }

    // A whole reply at once: its updates, or none when it does not read as Complete.
    [[nodiscard]] static std::vector<Update> updatesFrom(const QByteArray &reply);

private:
    // A "delta" child of a request, being read or read: its attribute and the texts of its
    // first direct children by name.
    struct OpenDelta
    {
        QString from;
        std::map<QString, QString> texts;
        QString child;
        bool firstOfItsName = false;
        QString childText;
    };

    // A "request" element being read.
    struct OpenRequest
    {
        int order = 0;
        int depth = 0;
        QString project;
        QString name;
        QString type;
        bool skipped = false;
        // The texts of its first direct children by name, and the child being read now.
        std::map<QString, QString> texts;
        QString child;
        bool firstOfItsName = false;
        QString childText;
        std::vector<OpenDelta> deltas;
        // A "delta" child is being read.
        bool inDelta = false;
    };

    [[nodiscard]] Progress readAvailable();
    [[nodiscard]] bool startElement();
    void endElement();
    void characters();
    void readSignature();
    [[nodiscard]] bool fail(const QString &why);
    [[nodiscard]] static Update updateFrom(const OpenRequest &request);
    [[nodiscard]] static Update::Integrity integrityFrom(const std::map<QString, QString> &texts);
    [[nodiscard]] static std::vector<Update::Delta> deltasFrom(const OpenRequest &request);
    [[nodiscard]] static std::vector<Update::Delta> usableDeltas(const Update &update);
    [[nodiscard]] static bool isUsable(const Update::Delta &delta, const Update &update);
    void startDeltaChild(OpenRequest &request, QStringView name);
    void endDeltaChild(OpenRequest &request);

    QXmlStreamReader reader;
    int depth = 0;
    int requestCount = 0;
    bool ended = false;
    std::vector<OpenRequest> open;
    // Finished updates by their place in the document, which is where their element started.
    std::map<int, Update> finished;
    Signature signatureRead;
    bool inSignature = false;
    QString error;
};
