#pragma once

// Sets up libcurl's process-wide state for the lifetime of the object; make one in
// main before any thread makes a request, and let it go after the last one.
class CurlGlobal
{
public:
    CurlGlobal();
    ~CurlGlobal();
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
};
