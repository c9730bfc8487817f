/* Preloaded into the sanitizer run: libraries stay mapped until exit, so that
 * LeakSanitizer can name the frames of a library that was unloaded (GLX unloads
 * the Mesa driver when GLFW terminates) and its suppressions can match them. */
int dlclose(void *handle) {
    (void)handle;
    return 0;
}
