#pragma once
// How a client proves who it is: an authorisation hands out the bearer access token, asked anew for every
// request. Implementations are owned through a unique handle and may be used from any worker thread.

#include "service-core/common/Error.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <string>

namespace service_core::client {

class ClientAuth {
public:
    virtual ~ClientAuth() = default;

    virtual std::string describe() const = 0;   // the kind of authorisation, never a token
    virtual std::unique_ptr<ClientAuth> clone() const = 0;
    virtual asio::awaitable<Expected<std::string>> access_token() const = 0;
};

// One fixed access token: never fails, never expires, never refreshes.
class TokenSession final : public ClientAuth {
public:
    explicit TokenSession(std::string token) : token(std::move(token)) {}

    std::string describe() const override { return "TokenSession"; }
    std::unique_ptr<ClientAuth> clone() const override { return std::make_unique<TokenSession>(token); }
    asio::awaitable<Expected<std::string>> access_token() const override { co_return token; }

private:
    std::string token;
};

} // namespace service_core::client
