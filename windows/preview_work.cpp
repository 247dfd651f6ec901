/*
 * Builds the Preview window's document from an engine preview on the worker; an engine failure or
 * a cancellation is passed through and no document is built.
 */
#include "preview_work.h"

#include <cerrno>
#include <new>

namespace qvext {

void takePreview(PreviewWork &work, PreviewResult preview, const std::string &path,
                 const CancelToken &cancel, const PreviewDocument::LaidOut &laidOut)
{
    work.failure = std::move(preview.failure);
    work.cancelled = preview.cancelled;
    if (work.failure || work.cancelled)
        return;
    try {
        work.document = PreviewDocument(std::move(preview.text), std::move(preview.starts),
                                        preview.replaceLength, &cancel, laidOut);
        work.document.setChangeLengths(std::move(preview.replacedLengths));
        // The cancel token reaches the document's build, so a cancel during it shows only in the
        // document's own flag.
        work.cancelled = work.document.cancelled();
    } catch (const std::bad_alloc &) {
        work.failure = FileFailure{path, FileStep::Read, Cause::System, ENOMEM};
    }
}

} // namespace qvext
