// The document worker: opens and draws guides with Poppler for the program,
// in a process of its own, so that a document that takes too long or too much
// memory costs this process and never the window. The program starts it with
// the shared pixels on descriptor 3 and talks to it over stdin and stdout
// (platform/browser/worker/GuideProtocol.h); the worker sets its own limits
// and confines itself before it reads a byte.

#include "platform/browser/worker/GuideWorkerMain.h"

int main()
{
    platform::GuideWorker::Run();
}
