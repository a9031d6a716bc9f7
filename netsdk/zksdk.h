/*
 * Quelora network SDK: the plain C interface to the universe and world servers.
 *
 * One instance holds at most one universe connection and one world connection.
 * Requests read their inputs from numbered attributes; events and completions
 * deliver their outputs through the same attributes. Every function returns an
 * integer result code (ZK_RC_SUCCESS is 0) unless its comment says otherwise.
 *
 * The library starts no threads and takes no locks: all calls on one instance,
 * and the back end that drives it, must run on one thread at a time.
 */
#ifndef QUELORA_NETSDK_ZKSDK_H
#define QUELORA_NETSDK_ZKSDK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZK_SDK_VERSION 5

/* Opaque handles. */
typedef struct zk_instance zk_instance;
typedef struct zk_socket zk_socket;

/* Back-end table: eight pointer-sized members in this order. */
typedef struct zk_net_config {
    /* Makes a back-end connection object for a socket. */
    void* (*create)(zk_socket* socket, void* context);
    /* Closes and frees a connection. */
    void (*destroy)(void* connection);
    /* Starts connecting: 0 or -2 when under way, another value on failure. */
    int (*connect)(void* connection, const char* host, int port);
    /* Bytes taken, -2 when it would block, -1 on error. */
    int (*send)(void* connection, const void* bytes, int count);
    /* Bytes read, -2 when nothing is available, another negative value on error. */
    int (*recv)(void* connection, void* buffer, int capacity);
    /* Arms the connection's one-shot timer; a negative value cancels it. */
    void (*timeout)(void* connection, int seconds);
    /* Runs the back end once; 0 on success. Null for back ends driven by a main loop. */
    int (*wait)(void* context, int milliseconds);
    /* Handed to create and wait. */
    void* context;
} zk_net_config;

/* Readiness reports of a back end, through zk_net_notify. */
enum {
    ZK_NOTIFY_CONNECT = 0, /* value: 0 connected, non-zero failed */
    ZK_NOTIFY_LOST = 1,    /* the connection was lost */
    ZK_NOTIFY_READABLE = 2,
    ZK_NOTIFY_WRITABLE = 3,
    ZK_NOTIFY_TIMER = 4
};

/* What zk_net_notify returns. */
enum {
    ZK_NOTIFY_DONE = 0,
    /* A readable report stopped at its time limit with received messages still
       to hand over: report ZK_NOTIFY_READABLE again, whether or not the
       connection has more to read, until it returns ZK_NOTIFY_DONE. */
    ZK_NOTIFY_MORE = 1
};

/*
 * Called by back ends on the thread that drives the SDK. For
 * ZK_NOTIFY_READABLE, value is the most milliseconds the report may spend
 * handing received messages to their handlers (at least one message is
 * handed over; 0 means no limit); a report that stops at the limit returns
 * ZK_NOTIFY_MORE and reads nothing more from the connection until what it
 * received has been handed over. Every other report returns ZK_NOTIFY_DONE.
 */
int zk_net_notify(zk_socket* socket, int kind, int value);

/* One terrain cell as delivered in ZK_TERRAIN_NODE_DATA (host byte order, 8 bytes). */
typedef struct zk_terrain_cell_t {
    float height;
    unsigned short flags;
    unsigned short reserved; /* zero */
} zk_terrain_cell_t;

/* Result codes. 13, 14, 15, 19, 23, 26 and 29 carry server outcomes only. */
typedef enum zk_result_t {
    ZK_RC_SUCCESS = 0,
    ZK_RC_VERSION_MISMATCH = 1,
    ZK_RC_STRING_TOO_LONG = 4,
    ZK_RC_INVALID_LOGIN = 5,
    ZK_RC_ENTER_REFUSED = 6,
    ZK_RC_NOT_IN_WORLD = 8,
    ZK_RC_CONNECTION_ERROR = 9,
    ZK_RC_NOT_IMPLEMENTED = 11,
    ZK_RC_INVALID_INDEX = 12,
    ZK_RC_TIMEOUT = 16,
    ZK_RC_NOT_IN_UNIVERSE = 17,
    ZK_RC_NEGATIVE_LENGTH = 18,
    ZK_RC_SERVER_ERROR = 20,
    ZK_RC_RECURSIVE_WAIT = 21,
    ZK_RC_JOIN_DECLINED = 22,
    ZK_RC_TLS_ERROR = 24,
    ZK_RC_SERVER_IDENTITY = 25,
    ZK_RC_NO_WAIT = 27,
    ZK_RC_INVITE_DECLINED = 28,
    ZK_RC_WORLD_LOGIN_REFUSED = 30
} zk_result_t;

/* Integer attributes, zk_int*. */
typedef enum zk_int_attribute_t {
    ZK_AVATAR_SESSION = 0,
    ZK_AVATAR_TYPE = 1,
    ZK_MY_TYPE = 2,
    ZK_OBJECT_ID = 3,
    ZK_OBJECT_TYPE = 4,
    ZK_OBJECT_OWNER = 5,
    ZK_OBJECT_TIME = 6,
    ZK_WORLD_STATE = 7,
    ZK_WORLD_USERS = 8,
    ZK_REFERENCE_NUMBER = 9,
    ZK_CURRENT_CALLBACK = 10,
    ZK_USER_ID = 11,
    ZK_USER_REGISTRATION_TIME = 12,
    ZK_USER_ONLINE_TIME = 13,
    ZK_USER_LAST_LOGIN = 14,
    ZK_FRIEND_USER_ID = 15,
    ZK_FRIEND_ID = 16,
    ZK_FRIEND_ONLINE = 17,
    ZK_MY_USER_ID = 18,
    ZK_PROXY_TYPE = 19,
    ZK_PROXY_PORT = 20,
    ZK_CELL_X = 21,
    ZK_CELL_Z = 22,
    ZK_TERRAIN_TILE_X = 23,
    ZK_TERRAIN_TILE_Z = 24,
    ZK_TERRAIN_NODE_X = 25,
    ZK_TERRAIN_NODE_Z = 26,
    ZK_TERRAIN_NODE_REVISION = 27,
    ZK_CLICKED_SESSION = 28,
    ZK_CHAT_TYPE = 29,
    ZK_CHAT_COLOR_RED = 30,
    ZK_CHAT_COLOR_GREEN = 31,
    ZK_CHAT_COLOR_BLUE = 32,
    ZK_CHAT_EFFECTS = 33,
    ZK_DISCONNECT_REASON = 34,
    ZK_URL_TARGET = 35,
    ZK_CURRENT_EVENT = 36,
    /* 37 is not written by the SDK. */
    ZK_CELL_REVISION = 38,
    ZK_CELL_STATUS = 39,
    ZK_JOIN_ID = 40,
    ZK_INVITE_ID = 41,
    ZK_INVITE_USER_ID = 42,
    ZK_WORLD_ENTER_VALUE = 43,
    ZK_PERMISSION_USER_ID = 44,
    ZK_INT_ATTRIBUTE_COUNT = 45
} zk_int_attribute_t;

/* Numeric attributes, zk_float* and zk_double* (stored as double). */
typedef enum zk_float_attribute_t {
    ZK_AVATAR_X = 0,
    ZK_AVATAR_Y = 1,
    ZK_AVATAR_Z = 2,
    ZK_AVATAR_PITCH = 3,
    ZK_AVATAR_YAW = 4,
    ZK_MY_X = 5,
    ZK_MY_Y = 6,
    ZK_MY_Z = 7,
    ZK_MY_YAW = 8,
    ZK_MY_PITCH = 9,
    ZK_OBJECT_X = 10,
    ZK_OBJECT_Y = 11,
    ZK_OBJECT_Z = 12,
    ZK_OBJECT_ROTATION_X = 13,
    ZK_OBJECT_ROTATION_Y = 14,
    ZK_OBJECT_ROTATION_Z = 15,
    ZK_OBJECT_ROTATION_ANGLE = 16,
    ZK_TELEPORT_X = 17,
    ZK_TELEPORT_Y = 18,
    ZK_TELEPORT_Z = 19,
    ZK_TELEPORT_YAW = 20,
    ZK_TELEPORT_PITCH = 21,
    ZK_CLICK_HIT_X = 22,
    ZK_CLICK_HIT_Y = 23,
    ZK_CLICK_HIT_Z = 24,
    ZK_JOIN_X = 25,
    ZK_JOIN_Y = 26,
    ZK_JOIN_Z = 27,
    ZK_JOIN_YAW = 28,
    ZK_JOIN_PITCH = 29,
    ZK_INVITE_X = 30,
    ZK_INVITE_Y = 31,
    ZK_INVITE_Z = 32,
    ZK_INVITE_YAW = 33,
    ZK_INVITE_PITCH = 34,
    ZK_FLOAT_ATTRIBUTE_COUNT = 35
} zk_float_attribute_t;

/* String attributes, zk_string*. */
typedef enum zk_string_attribute_t {
    ZK_AVATAR_NAME = 0,
    ZK_CHAT_MESSAGE = 1,
    ZK_OBJECT_MODEL = 2,
    ZK_OBJECT_DESCRIPTION = 3,
    ZK_OBJECT_ACTION = 4,
    ZK_WORLD_NAME = 5,
    ZK_USER_NAME = 6,
    ZK_USER_EMAIL = 7,
    ZK_WORLD_SETTING_KEY = 8,
    ZK_WORLD_SETTING_VALUE = 9,
    ZK_FRIEND_NAME = 10,
    ZK_PROXY_HOST = 11,
    ZK_TELEPORT_WORLD = 12,
    ZK_URL = 13,
    ZK_JOIN_WORLD = 14,
    ZK_JOIN_NAME = 15,
    ZK_START_WORLD = 16,
    ZK_INVITE_NAME = 17,
    ZK_INVITE_WORLD = 18,
    ZK_APPLICATION_NAME = 19,
    ZK_APPLICATION_VERSION = 20,
    ZK_AVATAR_INFO_1 = 21,
    ZK_AVATAR_INFO_2 = 22,
    ZK_PERMISSION_NAME = 23,
    ZK_STRING_ATTRIBUTE_COUNT = 24
} zk_string_attribute_t;

/* Data attributes, zk_data*. */
typedef enum zk_data_attribute_t {
    ZK_OBJECT_DATA = 0,
    ZK_TERRAIN_NODE_DATA = 1,
    ZK_DATA_ATTRIBUTE_COUNT = 2
} zk_data_attribute_t;

/* Events; handler: void handler(zk_instance*). */
typedef enum zk_event_t {
    ZK_EVENT_CHAT = 0,
    ZK_EVENT_AVATAR_ADD = 1,
    ZK_EVENT_AVATAR_CHANGE = 2,
    ZK_EVENT_AVATAR_DELETE = 3,
    ZK_EVENT_OBJECT = 4,
    ZK_EVENT_OBJECT_CHANGE = 5,
    ZK_EVENT_OBJECT_DELETE = 6,
    ZK_EVENT_OBJECT_CLICK = 7,
    ZK_EVENT_WORLD_LIST = 8,
    ZK_EVENT_WORLD_SETTING = 9,
    ZK_EVENT_WORLD_SETTINGS_CHANGED = 10,
    ZK_EVENT_FRIEND = 11,
    ZK_EVENT_WORLD_DISCONNECT = 12,
    ZK_EVENT_UNIVERSE_DISCONNECT = 13,
    ZK_EVENT_USER_ATTRIBUTES = 14,
    ZK_EVENT_CELL_END = 15,
    ZK_EVENT_TERRAIN_NODE = 16,
    ZK_EVENT_AVATAR_CLICK = 17,
    ZK_EVENT_TELEPORT = 18,
    ZK_EVENT_URL = 19,
    ZK_EVENT_OBJECT_BUMP_BEGIN = 20,
    ZK_EVENT_OBJECT_BUMP_END = 21,
    ZK_EVENT_TERRAIN_NODE_CHANGED = 22,
    ZK_EVENT_JOIN = 23,
    ZK_EVENT_INVITE = 24,
    ZK_EVENT_PERMISSION = 25,
    ZK_EVENT_COUNT = 26
} zk_event_t;

/* Callbacks; handler: void handler(zk_instance*, int result, int reference). */
typedef enum zk_callback_t {
    ZK_CALLBACK_OBJECT_ADD = 0,
    ZK_CALLBACK_OBJECT_CHANGE = 1,
    ZK_CALLBACK_OBJECT_DELETE = 2,
    ZK_CALLBACK_FRIENDS_GET = 3,
    ZK_CALLBACK_FRIEND_ADD = 4,
    ZK_CALLBACK_FRIEND_DELETE = 5,
    ZK_CALLBACK_TERRAIN_QUERY = 6,
    ZK_CALLBACK_TERRAIN_NODE_SET = 7,
    ZK_CALLBACK_OBJECT_GET = 8,
    ZK_CALLBACK_OBJECT_LOAD = 9,
    ZK_CALLBACK_LOGIN = 10,
    ZK_CALLBACK_ENTER = 11,
    ZK_CALLBACK_JOIN = 12,
    ZK_CALLBACK_CONNECT_UNIVERSE = 13,
    ZK_CALLBACK_WORLD_PERMISSION_USER_SET = 14,
    ZK_CALLBACK_WORLD_PERMISSION_SESSION_SET = 15,
    ZK_CALLBACK_WORLD_SETTING_SET = 16,
    ZK_CALLBACK_INVITE = 17,
    ZK_CALLBACK_WORLD_LIST = 18,
    ZK_CALLBACK_WORLD_PERMISSIONS_GET_MY = 19,
    ZK_CALLBACK_WORLD_PERMISSIONS_GET_BY_USER = 20,
    ZK_CALLBACK_WORLD_PERMISSIONS_GET_ALL = 21,
    ZK_CALLBACK_COUNT = 22
} zk_callback_t;

typedef void (*zk_event_handler)(zk_instance* instance);
typedef void (*zk_callback_handler)(zk_instance* instance, int result, int reference);

/* ---- Life cycle ---- */

/* 0 when version is ZK_SDK_VERSION, else ZK_RC_VERSION_MISMATCH; no other effect. */
int zk_init(int version);
/* A new instance using a copy of config; null installs the built-in poll back end. Null on failure. */
zk_instance* zk_create(const zk_net_config* config);
/* Null is accepted. Frees the connections, pending records and the instance. */
int zk_destroy(zk_instance* instance);
/* Runs the back end's wait function once: 27 without one, 21 inside a wait, 9 when it fails. */
int zk_wait(zk_instance* instance, int milliseconds);
void zk_user_data_set(zk_instance* instance, void* data);
void* zk_user_data(zk_instance* instance);

/* ---- Messages ---- */

/* Levels of the lines the SDK says. */
enum { ZK_LOG_DEBUG = 0, ZK_LOG_INFO = 1, ZK_LOG_WARNING = 2, ZK_LOG_ERROR = 3 };

/* Receives one line (no line end) and its ZK_LOG_ level. */
typedef void (*zk_log_handler)(int level, const char* line, void* context);

/*
 * Sets where the SDK's lines go, for the whole process: every instance and
 * back end, and the host-name lookups that run before an instance exists.
 * Null (the default) writes each line to standard error. Set it once before
 * the first instance is made; the handler is called on the thread that
 * drives the SDK.
 */
void zk_log_handler_set(zk_log_handler handler, void* context);

/*
 * Fills config with the GLib main-loop back end (socket readiness, timers and
 * host-name lookups on the given GMainContext; null means the default context).
 * It has no wait function: the main loop drives the SDK and blocking requests
 * return 27.
 * Returns 0.
 */
int zk_glib_init(zk_net_config* config, void* main_context);

/*
 * How long the GLib back end hands over the messages of one read before it
 * lets the main loop run its more urgent sources (GTK's repainting, input;
 * a view's frames once their pacer finds them overdue), in milliseconds,
 * for every connection of the process; 0 (the default): all of a read's
 * messages at once. A slice that waited for other sources runs as
 * long as they took meanwhile, up to 100 ms, so that slow frames do not
 * starve the connection.
 */
void zk_glib_slice_set(int milliseconds);

/*
 * How many connections of the GLib back end have received messages waiting
 * for their next slice (a burst being handed over), for a view's frame
 * pacer: while any wait, its frames may take a smaller share of the loop.
 * Main-loop thread.
 */
int zk_glib_waiting(void);

/*
 * Replaces the pinned CA chain (PEM text, one or more certificates) that the
 * universe or world server's certificate must chain to. Null restores the
 * built-in chain. Peer verification is always required. Returns 0, or
 * ZK_RC_TLS_ERROR when the text holds no usable certificate (chain unchanged).
 */
int zk_universe_ca_set(zk_instance* instance, const char* pem);
int zk_world_ca_set(zk_instance* instance, const char* pem);

/* TLS state of the world connection: -1 without one, 0 plain, 1 handshaking, 2 established, 3 failed. */
int zk_world_tls_state(zk_instance* instance);

/*
 * Why the last universe connect failed, in words, beside its result code:
 * the system's reason ("Connection refused"), "Host not found", or the TLS
 * check that failed ("Certificate check failed: ..."). Empty while nothing
 * more than the result code is known (a connect that goes on, succeeded or
 * timed out). Valid until the next zk_connect_universe; never null.
 */
const char* zk_connect_error(zk_instance* instance);

/* ---- Attributes (an out-of-range number never changes state) ---- */

int zk_int(zk_instance* instance, int attribute);
int zk_int_set(zk_instance* instance, int attribute, int value);
int zk_int_get(zk_instance* instance, int attribute, int* value);
float zk_float(zk_instance* instance, int attribute);
int zk_float_set(zk_instance* instance, int attribute, float value);
int zk_float_get(zk_instance* instance, int attribute, float* value);
double zk_double(zk_instance* instance, int attribute);
int zk_double_set(zk_instance* instance, int attribute, double value);
int zk_double_get(zk_instance* instance, int attribute, double* value);
/* Valid until the attribute changes; null for an out-of-range number. */
const char* zk_string(zk_instance* instance, int attribute);
/* Copies text (null empties the attribute); ignores an out-of-range number. */
void zk_string_set(zk_instance* instance, int attribute, const char* text);
int zk_string_get(zk_instance* instance, int attribute, const char** text);
/* The bytes (null when empty) and their count; null and length untouched for a bad number. */
const char* zk_data(zk_instance* instance, int attribute, unsigned* length);
int zk_data_set(zk_instance* instance, int attribute, unsigned length, const char* bytes);

/* ---- Handlers (null unregisters) ---- */

int zk_event_set(zk_instance* instance, int event, zk_event_handler handler);
int zk_callback_set(zk_instance* instance, int callback, zk_callback_handler handler);

/* ---- Universe requests ---- */

int zk_connect_universe(zk_instance* instance, const char* host, int port);
int zk_login(zk_instance* instance, const char* name, const char* password, const char* avatar);
int zk_enter(zk_instance* instance, const char* world);
int zk_world_list(zk_instance* instance, int argument);
int zk_user_attributes_by_id(zk_instance* instance, int user_id);
int zk_user_attributes_by_name(zk_instance* instance, const char* name);
int zk_friends_get(zk_instance* instance);
int zk_friend_add_by_name(zk_instance* instance, const char* name);
int zk_friend_delete(zk_instance* instance, int friend_id);
int zk_join(zk_instance* instance, int user_id);
int zk_join_accept(zk_instance* instance, int join_id, const char* world, double x, double y, double z, float yaw,
                   float pitch);
int zk_join_decline(zk_instance* instance, int join_id);
int zk_invite(zk_instance* instance, int user_id, const char* world, double x, double y, double z, float yaw,
              float pitch);
int zk_invite_accept(zk_instance* instance, int invite_id);
int zk_invite_decline(zk_instance* instance, int invite_id);

/* ---- World requests ---- */

int zk_leave(zk_instance* instance);
int zk_say(zk_instance* instance, const char* message);
int zk_console_message(zk_instance* instance, int session, const char* name, const char* message, int effects, int red,
                       int green, int blue);
int zk_state_change(zk_instance* instance);
int zk_object_add(zk_instance* instance);
int zk_object_change(zk_instance* instance);
int zk_object_load(zk_instance* instance);
int zk_object_delete(zk_instance* instance, int object_id);
int zk_object_get(zk_instance* instance, int object_id);
int zk_query_cell(zk_instance* instance, int cell_x, int cell_z);
int zk_query_cell_revision(zk_instance* instance, int cell_x, int cell_z, int revision);
int zk_object_click(zk_instance* instance, int object_id, int session, float hit_x, float hit_y, float hit_z);
int zk_object_bump_begin(zk_instance* instance, int object_id, int session);
int zk_object_bump_end(zk_instance* instance, int object_id, int session);
int zk_avatar_click(zk_instance* instance, int session);
int zk_teleport_avatar(zk_instance* instance, int session, const char* world, float x, float y, float z, float yaw,
                       float pitch);
int zk_url_send(zk_instance* instance, int session, const char* url, int target);
/* Answered by ZK_EVENT_TERRAIN_NODE for each newer node, then by
 * ZK_CALLBACK_TERRAIN_QUERY with ZK_TERRAIN_TILE_X/Z naming the tile. */
int zk_terrain_query(zk_instance* instance, int tile_x, int tile_z, const int revisions[16]);
int zk_terrain_node_set(zk_instance* instance, int tile_x, int tile_z, int node_x, int node_z,
                        const zk_terrain_cell_t cells[64]);
int zk_world_setting_set(zk_instance* instance, const char* name, const char* value, int session);
int zk_world_permission_user_set(zk_instance* instance, const char* permission, int user_id, int enable);
int zk_world_permission_session_set(zk_instance* instance, const char* permission, int session, int enable);
int zk_world_permissions_get_my(zk_instance* instance);
int zk_world_permissions_get_by_user(zk_instance* instance, int user_id);
int zk_world_permissions_get_all(zk_instance* instance);

#ifdef __cplusplus
}
#endif

#endif /* QUELORA_NETSDK_ZKSDK_H */
