// The floor of the bridge's benchmark: a libsoup WebSocket server on loopback
// that sends every message back unread, in the same main loop setup as
// `tulka serve`. Prints "listening on ws://127.0.0.1:PORT/" and runs until
// killed.
#include <libsoup/soup.h>

#include <cstdio>

namespace {

void onMessage(SoupWebsocketConnection* ws, gint type, GBytes* message, gpointer) {
  soup_websocket_connection_send_message(ws, SoupWebsocketDataType(type), message);
}

void onClosed(SoupWebsocketConnection* ws, gpointer) { g_object_unref(ws); }

void onConnection(SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* ws, gpointer) {
  g_object_ref(ws);
  soup_websocket_connection_set_max_incoming_payload_size(ws, 64u << 20);
  g_signal_connect(ws, "message", G_CALLBACK(onMessage), nullptr);
  g_signal_connect(ws, "closed", G_CALLBACK(onClosed), nullptr);
}

}  // namespace

int main() {
  SoupServer* server = soup_server_new("server-header", "echo", nullptr);
  soup_server_remove_websocket_extension(server, SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
  soup_server_add_websocket_handler(server, "/", nullptr, nullptr, onConnection, nullptr, nullptr);
  GError* error = nullptr;
  GSocketAddress* address = g_inet_socket_address_new_from_string("127.0.0.1", 0);
  if (!soup_server_listen(server, address, SoupServerListenOptions(0), &error)) {
    fprintf(stderr, "echo: %s\n", error->message);
    return 1;
  }
  GSList* uris = soup_server_get_uris(server);
  printf("listening on ws://127.0.0.1:%d/\n", g_uri_get_port(static_cast<GUri*>(uris->data)));
  fflush(stdout);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
