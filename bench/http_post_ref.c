/* Reference for the HTTP POST benchmark: one POST over a raw socket, the least a program can
 * do. Usage: http_post_ref PORT */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Exit 2 for a wrong argument count and 1 for any network failure, so a run counts as good only on
   a 200 answer. */
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int port = atoi(argv[1]);
    const char body[] =
        "{\"type\":\"vado_vudiro\",\"tool\":\"claude\",\"event\":\"stop\",\"title\":\"t\","
        "\"message\":\"m\",\"timestamp\":0}";
    /* snprintf returns the formatted length n, header lines plus body, and exactly that many bytes
       are handed to send. */
    char request[1024];
    const int n = snprintf(request, sizeof request,
                           "POST /notify HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUser-Agent: ref\r\n"
                           "Content-Length: %zu\r\nContent-Type: application/json\r\n\r\n%s",
                           port, strlen(body), body);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {0};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((unsigned short)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) return 1;
    if (send(fd, request, (size_t)n, 0) != n) return 1;
    char reply[4096];
    size_t have = 0;
    /* Reads until the blank line that ends the header arrives, the peer closes, or the buffer
       fills; one byte is kept free for the NUL that strstr and strncmp need. */
    while (have < sizeof reply - 1) {
        ssize_t got = recv(fd, reply + have, sizeof reply - 1 - have, 0);
        if (got <= 0) break;
        have += (size_t)got;
        reply[have] = '\0';
        if (strstr(reply, "\r\n\r\n")) break; /* the sink answers without a body */
    }
    close(fd);
    /* Only a status line starting "HTTP/1.1 200" is success; any other status exits 1. */
    return strncmp(reply, "HTTP/1.1 200", 12) == 0 ? 0 : 1;
}
