// The reply document that the updater reads: one "request" element per component asked about,
// and, from a server with a reply key, the signature element after them.
// It is written a part at a time, as the client takes it, so that a client that reads slowly
// or not at all holds no more than one part of its reply in the server.
#pragma once

#include "catalogue.h"
#include "replysigner.h"
#include "request.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QXmlStreamWriter>

#include <memory>
#include <optional>
#include <vector>

class UpdateReplyWriter
{
public:
    // Answers each request, in order: "latest" when the newest published version is not newer
    // than the installed one, "noSuchComponent" when nothing is published for the component,
    // else the newest update. The catalogue is kept until the reply is written. With a signer,
    // the reply is signed for query, the bytes received, as it is made.
    UpdateReplyWriter(std::vector<Request> requests, std::shared_ptr<const Catalogue> catalogue,
                      const ReplySigner *signer = nullptr, const QByteArray &query = QByteArray());

    UpdateReplyWriter(const UpdateReplyWriter &) = delete;
    UpdateReplyWriter &operator=(const UpdateReplyWriter &) = delete;

    // What was asked and answered, for the log: "project/name/type version -> answer" per
    // request, separated by "; ", in UTF-8 with control characters escaped.
    QByteArray summary() const;

    // The next part of the reply: whole "request" elements until it holds at least minimum
    // bytes, or the rest of the reply. Empty once the reply is written.
    QByteArray next(qsizetype minimum);
    bool atEnd() const { return finished; }

private:
    enum class Answer { NoSuchComponent, Latest, Offer };
    struct Entry
    {
        Request request;
        Answer answer;
        const Catalogue::Offer *offer;
    };

    void copyEntry(const Entry &entry);
    void writeEntry(const Entry &entry);
    void finishDocument();
    void writeSignature();

    std::shared_ptr<const Catalogue> catalogue;
    std::vector<Entry> entries;
    std::size_t written = 0;
    bool finished = false;
    std::optional<ReplySigner::Signature> signature;
    // With plain attribute values, the reply is put together from the catalogue's rendered
    // offers; otherwise the stream writer escapes them.
    bool plain = true;
    QByteArray output;
    QBuffer device;
    QXmlStreamWriter writer;
};
