/* Preloaded into the tests of AddressSanitizer builds: dlclose() does
 * nothing, so libraries loaded at run time (Qt's platform and image plugins,
 * the libraries they bring) stay mapped until the leak check at exit. Then
 * LeakSanitizer can name their frames and the third-party suppressions in
 * lsan.supp apply; an unloaded library shows only as "<unknown module>". */
int dlclose(void* handle)
{
    (void)handle;
    return 0;
}
