#include "platform/UriSplitter.h"

// Stub until the URL splitter is built.
SplitUri SplitUrl(const QString&)
{
    return {};
}
