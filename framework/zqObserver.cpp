#include "framework/zqObserver.h"

void zqObserver::idle() {}

bool zqObserver::acceptsAnyThread()
{
    return false;
}

zqObserver::~zqObserver() = default;
