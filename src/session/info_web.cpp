// Node information the web pages show. The manual and information pages
// are not built yet.

// stand-in: manual section names until the manual pages are built
const char* man_section_name(int) {
    return nullptr;
}
