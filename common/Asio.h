#pragma once
// Boost 1.74's Asio uses std::exchange in awaitable.hpp without including
// <utility>; GCC 12 in C++20 mode then fails. Include Asio and Beast only
// through this header.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
