// The words for what stops or changes a download: a refused link, a package that fails its
// verification or the downgrade check, a request that fails, and the notes about deltas that
// are not used. The texts keep the translation context ("translation", "nc") that the catalogue
// has always had for them.
#pragma once

#include "outcome.h"

#include <QString>

class DownloadMessages
{
public:
    // The error box's text for a download that stopped (VornUpdaterEngine::error).
    static QString failure(const Outcome &outcome);
    // The line on standard error for a DeltaSkipped or DeltaAbandoned note. Left English, like
    // the rest of what administrators read in logs, but for the cause's own words.
    static QString deltaNote(const Outcome &note);

private:
    static QString linkFailure(const Outcome &outcome);
    static QString verificationFailure(const Outcome &outcome);
    static QString versionFailure(const Outcome &outcome);
    static QString requestFailure(const Outcome &outcome);
    // What went wrong on the connection, as Qt's own HTTP stack has always put it.
    static QString connectionFailure(const Outcome &outcome);
};
