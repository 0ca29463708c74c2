// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
// Bridge from an exception in flight to a status.

#include <new>
#include <stdexcept>

#include "kyerr/description.h"
#include "kyerr/exception.h"

namespace kyerr {
namespace {

// Adds the exception's text behind the location members that setError wrote. The grow handler lets
// a long text enlarge the buffer. The returned position is ignored, so if the text can't be
// written, the status still has its code and location.
void appendWhat(Status& status, const char* what) {
    desc::writeString(status.endInsertionPoint(2), "std_exception_what", what ? what : "",
                      growHandlerFor(status));
}

}  // namespace

void statusFromCurrentException(Status& status) {
    if (!std::current_exception()) return;  // rethrowing nothing would terminate
    try {
        // bad_alloc derives from std::exception, so its handler must come first or it would be
        // reported as a software fault.
        throw;
    } catch (ExceptionBase& exception) {
        status.mergeFrom(exception.status());
    } catch (const std::bad_alloc& exception) {
        // The text is added only if the code was taken; otherwise it would end up in the
        // description of an earlier error.
        if (status.setError(kyhpxerr_memoryFull, KYERR_LOCATION(kyhpxerr_memoryFull)))
            appendWhat(status, exception.what());
    } catch (const std::exception& exception) {
        if (status.setError(kyhpxerr_softwareFaultHPXInternalUseOnly,
                            KYERR_LOCATION(kyhpxerr_softwareFaultHPXInternalUseOnly)))
            appendWhat(status, exception.what());
    } catch (...) {
        status.setError(kyhpxerr_softwareFaultHPXInternalUseOnly,
                        KYERR_LOCATION(kyhpxerr_softwareFaultHPXInternalUseOnly));
    }
}

}  // namespace kyerr
