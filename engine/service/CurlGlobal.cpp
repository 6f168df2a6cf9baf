/*
 * Pairs libcurl's global initialisation with its cleanup, through construction and destruction.
 */
#include "engine/service/CurlGlobal.h"

#include <curl/curl.h>

CurlGlobal::CurlGlobal()
{
    curl_global_init(CURL_GLOBAL_ALL);
}

CurlGlobal::~CurlGlobal()
{
    curl_global_cleanup();
}
