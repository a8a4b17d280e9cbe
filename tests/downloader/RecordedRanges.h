#pragma once

#include "TestHttpServer.h"

#include <QByteArray>
#include <QList>

// The "Range" header of every GET among `requests`, in order; empty for a GET
// without one. HEAD probes are left out: they fetch no bytes.
QList<QByteArray> rangesOf(const QList<OrvaneTest::RecordedRequest> &requests);
