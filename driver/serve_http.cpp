// The studio over HTTP (cpp-httplib, as Debian packages it: a small, plain server library
// with a thread pool that sleeps while nothing happens). It listens on 127.0.0.1 only, and
// trusts the local user who has the printed address, no one else: every request must carry
// the token (in the query as token=, or in an X-Ar2bmp-Token header) and name this server in
// its Host header (a page of another site that a name resolving to 127.0.0.1 let in cannot
// use the server: DNS rebinding); a request that changes anything and comes from a page must
// come from this server's own page (Origin, Sec-Fetch-Site); a body larger than the largest
// picture file --put reads is refused before it is read. These checks come before any route.
//
//   GET    /?token=T                        the studio's page
//   GET    /api/archives                    the archives and their pictures (JSON)
//   GET    /api/archives/A                  one of them
//   GET    /api/archives/A/pictures/N.png   the picture as it stands (.bmp too; ?stored=1:
//                                           without its pending edit)
//   PUT    /api/archives/A/pictures/N       a BMP or PNG file: the verdict (?dry_run=1,
//                                           ?map_colours=1); accepted, it becomes pending
//   DELETE /api/archives/A/pictures/N       the pending edit undone
//   POST   /api/archives/A/save             the archive written, as --put writes it
//   POST   /api/stop                        the server ends, as an interrupt would end it
#include "driver/host.h"
#include "driver/put_job.h"
#include "driver/serve.h"
#include "driver/serve_studio.h"

#include <atomic>
#include <httplib.h>
#include <thread>

namespace {

// With its charset: the server library compresses a body of "application/json" alone, which
// costs far more time than it saves on the loopback (brotli took 13 s for the listing of
// 50,000 pictures).
const char json_type[] = "application/json; charset=utf-8";

// A body may be as large as the largest picture file --put reads.
constexpr std::size_t body_limit = static_cast<std::size_t>(put_picture_file_limit);

httplib::Server *serving = nullptr;
std::atomic<bool> served{false};

// On the interrupt's own thread: the server may not have begun to listen yet.
void stop_serving() {
    while (!served.load()) {
        serving->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void refuse(httplib::Response &res, int status, const std::string &reason) {
    res.status = status;
    res.set_header("Connection", "close");
    res.set_content("{\"reason\": \"" + reason + "\"}\n", json_type);
}

int hex_digit(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// A percent-encoded text (the page sends file names so, as a header holds only ASCII).
std::string percent_decoded(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        int high = 0, low = 0;
        if (text[i] == '%' && i + 2 < text.size() && (high = hex_digit(text[i + 1])) >= 0 &&
            (low = hex_digit(text[i + 2])) >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool flag(const httplib::Request &req, const char *name) {
    return req.has_param(name) && req.get_param_value(name) != "0";
}

// A body the server library must not compress: it compresses every text/ type by
// Accept-Encoding, with brotli at its slowest (2.1 s for the page of 50,000 pictures, where
// sending it whole takes 20 ms on the loopback), but never a body given with its length.
void set_uncompressed(httplib::Response &res, std::string text, const char *type) {
    auto body = std::make_shared<const std::string>(std::move(text));
    res.set_content_provider(
        body->size(), type,
        [body](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
            return sink.write(body->data() + offset, length);
        });
}

void reply(httplib::Response &res, const studio_answer &a, const char *type) {
    res.status = a.status;
    res.set_content(a.body, a.status == 200 ? type : json_type);
}

class server {
  public:
    server(studio &s, int port, std::string token)
        : studio_(s), port_(std::to_string(port)), token_(std::move(token)) {}

    // Host, token, origin and size, before any route and before the body is read.
    httplib::Server::HandlerResponse check(const httplib::Request &req, httplib::Response &res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        std::string host = req.get_header_value("Host");
        if (host != "127.0.0.1:" + port_ && host != "localhost:" + port_) {
            refuse(res, 421, "this server is 127.0.0.1:" + port_ + ", not the host named");
            return httplib::Server::HandlerResponse::Handled;
        }
        std::string given = req.has_param("token") ? req.get_param_value("token")
                                                   : req.get_header_value("X-Ar2bmp-Token");
        if (!same_token(given, token_)) {
            refuse(res, 403, "the token is missing or wrong");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD") {
            std::string origin = req.get_header_value("Origin");
            std::string site = req.get_header_value("Sec-Fetch-Site");
            bool own = origin.empty() || origin == "http://127.0.0.1:" + port_ ||
                       origin == "http://localhost:" + port_;
            if (!own || (!site.empty() && site != "same-origin" && site != "none")) {
                refuse(res, 403, "a change may come only from the studio's own page");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        std::string length = req.get_header_value("Content-Length");
        if (length.find_first_not_of("0123456789") != std::string::npos) {
            refuse(res, 400, "the Content-Length is not a number");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (length.size() > 18 || (!length.empty() && std::stoull(length) > body_limit)) {
            refuse(res, 413, "the body is larger than " + std::to_string(body_limit) + " bytes");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    void routes(httplib::Server &http) {
        http.Get("/", [this](const httplib::Request &, httplib::Response &res) {
            res.set_header("Content-Security-Policy",
                           "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; "
                           "img-src 'self' blob:; connect-src 'self'; base-uri 'none'; "
                           "form-action 'none'; frame-ancestors 'none'");
            set_uncompressed(res, studio_page(token_, studio_.page_index()),
                             "text/html; charset=utf-8");
        });
        for (const auto &script : studio_scripts) {
            std::string text = script[1];
            http.Get(script[0], [text](const httplib::Request &, httplib::Response &res) {
                set_uncompressed(res, text, "text/javascript; charset=utf-8");
            });
        }
        http.Get("/api/archives", [this](const httplib::Request &, httplib::Response &res) {
            reply(res, studio_.archives(), json_type);
        });
        http.Get(R"(/api/archives/(\d{1,9}))",
                 [this](const httplib::Request &req, httplib::Response &res) {
                     reply(res, studio_.one_archive(number(req, 1)), json_type);
                 });
        const char picture_file[] = R"(/api/archives/(\d{1,9})/pictures/(\d{1,9})\.(png|bmp))";
        http.Get(picture_file, [this](const httplib::Request &req, httplib::Response &res) {
            bool bmp = req.matches[3] == "bmp";
            reply(res, studio_.picture(number(req, 1), number(req, 2), bmp, flag(req, "stored")),
                  bmp ? "image/bmp" : "image/png");
        });
        const char picture[] = R"(/api/archives/(\d{1,9})/pictures/(\d{1,9}))";
        http.Put(picture, [this](const httplib::Request &req, httplib::Response &res) {
            std::string from = percent_decoded(req.get_header_value("X-Ar2bmp-File-Name"));
            if (from.empty())
                from = "picture " + req.matches[2].str();
            auto body =
                std::span(reinterpret_cast<const std::uint8_t *>(req.body.data()), req.body.size());
            reply(res,
                  studio_.put(number(req, 1), number(req, 2), body, from, flag(req, "map_colours"),
                              flag(req, "dry_run")),
                  json_type);
        });
        http.Delete(picture, [this](const httplib::Request &req, httplib::Response &res) {
            reply(res, studio_.undo(number(req, 1), number(req, 2)), json_type);
        });
        // With a reader that is never called, the two take a POST of no body at all (curl -X
        // POST), which the server would otherwise refuse for want of a Content-Length.
        http.Post(R"(/api/archives/(\d{1,9})/save)",
                  [this](const httplib::Request &req, httplib::Response &res,
                         const httplib::ContentReader &) {
                      reply(res, studio_.save(number(req, 1)), json_type);
                  });
        http.Post("/api/stop", [&http](const httplib::Request &, httplib::Response &res,
                                       const httplib::ContentReader &) {
            res.set_content("{\"stopping\": true}\n", json_type);
            http.stop(); // the listener only: this answer is still written
        });
    }

  private:
    static int number(const httplib::Request &req, int k) { return std::stoi(req.matches[k]); }

    studio &studio_;
    std::string port_, token_;
};

} // namespace

int run_serve(const options &o) {
    host_guard_files(2); // a save's new archive and its lock, as for --put
    studio s;
    if (!s.load(o.inputs))
        return 1;
    httplib::Server http;
    serving = &http;
    // The library's default would share the port with any later server that asks (port
    // reuse): a second studio on the port taken must fail instead.
    http.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Each answer is written as its headers and then its body: with Nagle's algorithm the body
    // waited for the browser's delayed acknowledgement, 40 ms for every script and picture.
    http.set_tcp_nodelay(true);
    http.set_keep_alive_timeout(2); // a page's idle connection does not hold up a stop long
    int port = o.port == 0 ? http.bind_to_any_port("127.0.0.1")
               : http.bind_to_port("127.0.0.1", static_cast<int>(o.port)) ? static_cast<int>(o.port)
                                                                          : -1;
    if (port < 0) {
        host_print_error("ar2bmp: --serve: cannot listen on 127.0.0.1:" + std::to_string(o.port) +
                         " (the port is taken, or not this user's to use)\n");
        return 1;
    }
    std::string token = make_token();
    server handler(s, port, token);
    http.set_pre_routing_handler([&handler](const httplib::Request &req, httplib::Response &res) {
        return handler.check(req, res);
    });
    http.set_payload_max_length(body_limit);
    handler.routes(http);
    host_serve_interrupts(stop_serving); // before the server's threads start
    std::string address = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
    host_print(address + "\n");
    if (o.open_browser) {
        std::string reason;
        if (!host_open_browser(address, reason))
            host_print_error("ar2bmp: --open: the browser could not be started: " + reason + "\n");
    }
    if (!host_serve_interrupted())
        http.listen_after_bind();
    served.store(true);
    std::string note = s.pending_note();
    if (!note.empty())
        host_print_error(note + "ar2bmp: --serve: the edits above were not saved\n");
    if (host_serve_interrupted())
        host_end_by_interrupt();
    return 0;
}
