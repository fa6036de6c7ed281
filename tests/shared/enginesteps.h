// Takes the engine's asynchronous steps one after the other, as the flow would, with the event
// loop turning meanwhile, so that a test can look at the result of each.
#pragma once

#include "outcome.h"

class VornUpdaterEngine;

class EngineSteps
{
public:
    // Runs an update check to its end. turns receives how often the event loop came round
    // meanwhile (a check that blocked the GUI thread would give none).
    static Outcome check(VornUpdaterEngine &engine, int *turns = nullptr);
    // Installs the downloaded packages; a failed package is rolled back at once, as after
    // "Abort". Returns the failed package's outcome, or success.
    static Outcome install(VornUpdaterEngine &engine);
};
