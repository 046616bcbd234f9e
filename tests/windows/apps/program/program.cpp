// A program packed as the main module, for what it lends its executable:
// the version information and the icon that the build compiles into it
// with windres. It does nothing when it runs.
int main() {
    return 0;
}
