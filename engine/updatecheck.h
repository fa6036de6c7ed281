// The update check: the messenger's query, sent to the update server, and the updates that the
// server offers in reply. Both peers are waited for in blocking calls, so the engine runs the
// check on a thread of its own.
#pragma once

#include "engineconfig.h"
#include "filedescriptor.h"
#include "outcome.h"
#include "request.h"
#include "update.h"

#include <vector>

class UpdateReplyReader;

class UpdateCheck
{
public:
    struct Result
    {
        Outcome outcome;
        std::vector<Update> updates;
        // The components the messenger reported, with their installed versions.
        std::vector<Request> installed;
        // The connection to the server, which stays open after the check for as long as its
        // holder keeps this descriptor: a plain descriptor, not a socket object, so that
        // nothing of the check's thread outlives it.
        FileDescriptor connection;
    };

    // Runs "vorn -updatequery", sends what it printed to the update server and reads the reply.
    // Fails with ServerUnreachable or ServerCommunicationFailed; the latter's reason says why
    // the reply was refused, where it was. With reply keys configured, a reply that ReplyVerifier
    // refuses fails with its reason and offers nothing; an accepted one's issue time is kept in
    // config.stateDir, and a failure to keep it fails with StateUnusable.
    [[nodiscard]] static Result run(const EngineConfig &config);

private:
    [[nodiscard]] static Outcome acceptReply(const EngineConfig &config, const QByteArray &request,
                                             const UpdateReplyReader &reply);
};
