#pragma once

#include "preview.h"
#include "preview_document.h"

#include <optional>
#include <string>

namespace qvext {

// What a preview brings back from the worker: the document the Preview window shows, or why
// there is none.
struct PreviewWork {
    PreviewDocument document;
    std::optional<FileFailure> failure;
    bool cancelled = false;
};

// On the worker: makes the engine's preview of path into the window's document, telling
// laidOut how far the laying out has got.
void takePreview(PreviewWork &work, PreviewResult preview, const std::string &path,
                 const CancelToken &cancel, const PreviewDocument::LaidOut &laidOut = {});

} // namespace qvext
