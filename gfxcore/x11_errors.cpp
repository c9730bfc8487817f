/*
 * Catches X protocol errors on the display GLFW opened, keeping the first error and a count of the
 * later ones, and turns that record into a message. TrapXErrors installs RecordXError and saves
 * the handler it replaced, which then serves other displays. TakeXError installs the handler
 * again, waits on XSync so that pending errors arrive, then describes and clears the record. The
 * watched display, the saved handler and the record are file-level state that all three functions
 * share.
 */
#include "x11_errors.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include <cstdio>
#include <string>

namespace renderer::detail {

namespace {

// Only what the handler may gather without talking to the server; the request
// is named later, when the display can be asked.
struct XErrorRecord {
    bool recorded = false;
    std::string error;
    unsigned request_major = 0;
    unsigned request_minor = 0;
    unsigned long resource = 0;
    // Errors after the first one, counted until the record is taken.
    int further = 0;
};

Display* watched_display = nullptr;
// Saved only when none is saved yet and the replaced handler is not RecordXError, so the handler
// never forwards to itself.
XErrorHandler other_displays_handler = nullptr;
XErrorRecord first_error;

int RecordXError(Display* display, XErrorEvent* event) {
    if (display != watched_display) {
        return other_displays_handler != nullptr ? other_displays_handler(display, event) : 0;
    }
    if (first_error.recorded) {
        ++first_error.further;
        return 0;
    }
    char text[256] = "";
    XGetErrorText(display, event->error_code, text, sizeof text);
    first_error = {true, text, event->request_code, event->minor_code, event->resourceid, 0};
    return 0;
}

// Returns the fallback when the "XRequest" database has no entry. Example: core major 2 with minor
// 0 looks up key "2" and falls back to "2.0".
std::string DatabaseText(Display* display, std::string const& key, std::string const& fallback) {
    char text[256] = "";
    XGetErrorDatabaseText(display, "XRequest", key.c_str(), fallback.c_str(), text, sizeof text);
    return text;
}

// Core requests are named by Xlib's error database; extension requests by the
// extension that owns the major code and its own entry for the minor code.
std::string RequestName(Display* display, XErrorRecord const& record) {
    std::string codes = std::to_string(record.request_major) + "." + std::to_string(record.request_minor);
    if (display == nullptr) return "request " + codes;
    // Major codes below 128 are core protocol requests; 128 and above belong to extensions.
    if (record.request_major < 128) {
        return "request " + DatabaseText(display, std::to_string(record.request_major), codes);
    }
    int count = 0;
    // Each extension is queried until one owns the record's major code. When none does, the name
    // stays the bare codes.
    char** extensions = XListExtensions(display, &count);
    std::string name = "request " + codes;
    for (int i = 0; i < count; ++i) {
        int major = 0, event = 0, error = 0;
        if (XQueryExtension(display, extensions[i], &major, &event, &error) &&
            static_cast<unsigned>(major) == record.request_major) {
            std::string extension = extensions[i];
            name = "request " + extension + " " +
                   DatabaseText(display, extension + "." + std::to_string(record.request_minor), codes);
            break;
        }
    }
    if (extensions != nullptr) XFreeExtensionList(extensions);
    return name;
}

std::string Describe(Display* display, XErrorRecord const& record) {
    if (!record.recorded) return {};
    char resource[32];
    std::snprintf(resource, sizeof resource, "0x%lX", record.resource);
    std::string text = "X error " + record.error + " from " + RequestName(display, record) + " on resource " +
                       resource;
    // Example: with no display, major 2, minor 0, resource 26 and further 3 gives "... from
    // request 2.0 on resource 0x1A (and 3 further X errors)".
    if (record.further > 0) text += " (and " + std::to_string(record.further) + " further X errors)";
    return text;
}

}  // namespace

void TrapXErrors() {
    Display* display = glfwGetX11Display();
    if (display == nullptr) return;
    watched_display = display;
    XErrorHandler previous = XSetErrorHandler(RecordXError);
    if (other_displays_handler == nullptr && previous != RecordXError) other_displays_handler = previous;
}

std::string TakeXError() {
    if (watched_display == nullptr) return {};
    TrapXErrors();
    // Passing False keeps queued events. Once every sent request has been answered, its errors
    // have reached RecordXError before the record is read.
    XSync(watched_display, False);
    XErrorRecord record = first_error;
    first_error = {};
    return Describe(watched_display, record);
}

std::string ForgetXDisplay() {
    // A null display makes RequestName give bare codes without asking the server.
    std::string text = Describe(nullptr, first_error);
    first_error = {};
    watched_display = nullptr;
    return text;
}

}  // namespace renderer::detail
