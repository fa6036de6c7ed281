// The reply document that the updater reads: one "request" element per component asked about.
// It is written a part at a time, as the client takes it, so that a client that reads slowly
// or not at all holds no more than one part of its reply in the server.
#pragma once

#include "catalogue.h"
#include "request.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QXmlStreamWriter>

#include <memory>
#include <vector>

class UpdateReply
{
public:
    // Answers each request, in order: "latest" when the newest published version is not newer
    // than the installed one, "noSuchComponent" when nothing is published for the component,
    // else the newest update. The catalogue is kept until the reply is written.
    UpdateReply(std::vector<Request> requests, std::shared_ptr<const Catalogue> catalogue);

    UpdateReply(const UpdateReply &) = delete;
    UpdateReply &operator=(const UpdateReply &) = delete;

    // One short text per request, for the log.
    QStringList summary() const;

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
        const Update *update;
    };

    void writeEntry(const Entry &entry);

    std::shared_ptr<const Catalogue> catalogue;
    std::vector<Entry> entries;
    std::size_t written = 0;
    bool finished = false;
    QByteArray output;
    QBuffer device;
    QXmlStreamWriter writer;
};
