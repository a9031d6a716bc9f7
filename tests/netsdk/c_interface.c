/* Compiled as C99 with -pedantic-errors: the SDK header must stay plain C.
 * Takes the address of every function, so that a declared function without a
 * definition fails to link. */
#include "netsdk/zksdk.h"

/* A common type for functions of different signatures. C lets a function pointer be converted to
   another function pointer type, but calling through the wrong type is undefined, so the table
   entries are compared with null and never called. */
typedef void (*any_function)(void);

#define FN(f) (any_function)(f)

/* One entry for each function of the header. A new function needs a line here and a higher
   expected count in c_interface_test.cpp, which now asks for 69. */
static const any_function functions[] = {
    FN(zk_net_notify),
    FN(zk_init),
    FN(zk_create),
    FN(zk_destroy),
    FN(zk_wait),
    FN(zk_user_data_set),
    FN(zk_user_data),
    FN(zk_log_handler_set),
    FN(zk_glib_init),
    FN(zk_universe_ca_set),
    FN(zk_world_ca_set),
    FN(zk_world_tls_state),
    FN(zk_connect_error),
    FN(zk_int),
    FN(zk_int_set),
    FN(zk_int_get),
    FN(zk_float),
    FN(zk_float_set),
    FN(zk_float_get),
    FN(zk_double),
    FN(zk_double_set),
    FN(zk_double_get),
    FN(zk_string),
    FN(zk_string_set),
    FN(zk_string_get),
    FN(zk_data),
    FN(zk_data_set),
    FN(zk_event_set),
    FN(zk_callback_set),
    FN(zk_connect_universe),
    FN(zk_login),
    FN(zk_enter),
    FN(zk_world_list),
    FN(zk_user_attributes_by_id),
    FN(zk_user_attributes_by_name),
    FN(zk_friends_get),
    FN(zk_friend_add_by_name),
    FN(zk_friend_delete),
    FN(zk_join),
    FN(zk_join_accept),
    FN(zk_join_decline),
    FN(zk_invite),
    FN(zk_invite_accept),
    FN(zk_invite_decline),
    FN(zk_leave),
    FN(zk_say),
    FN(zk_console_message),
    FN(zk_state_change),
    FN(zk_object_add),
    FN(zk_object_change),
    FN(zk_object_load),
    FN(zk_object_delete),
    FN(zk_object_get),
    FN(zk_query_cell),
    FN(zk_query_cell_revision),
    FN(zk_object_click),
    FN(zk_object_bump_begin),
    FN(zk_object_bump_end),
    FN(zk_avatar_click),
    FN(zk_teleport_avatar),
    FN(zk_url_send),
    FN(zk_terrain_query),
    FN(zk_terrain_node_set),
    FN(zk_world_setting_set),
    FN(zk_world_permission_user_set),
    FN(zk_world_permission_session_set),
    FN(zk_world_permissions_get_my),
    FN(zk_world_permissions_get_by_user),
    FN(zk_world_permissions_get_all),
};

int zk_c_interface_function_count(void)
{
    int count = 0;
    unsigned i;
    /* The bound comes from the array itself, so it follows the table; each comparison adds 1 for a
       non-null address and 0 otherwise. */
    for (i = 0; i < sizeof functions / sizeof functions[0]; ++i)
        count += functions[i] != 0;
    return count;
}

/* A C caller's view of the life cycle and attributes. */
int zk_c_interface_roundtrip(void)
{
    /* A null configuration makes the instance use its own back end. The function returns 7 on
       success, -1 if no instance was created and -2 if the action string did not come back. */
    zk_instance* instance = zk_create(0);
    zk_terrain_cell_t cell;
    /* Starts at 0, so a getter that writes nothing cannot produce the expected 7. */
    int value = 0;
    if (!instance)
        return -1;
    cell.height = 1.0f;
    cell.flags = 3;
    cell.reserved = 0;
    zk_int_set(instance, ZK_OBJECT_OWNER, 7);
    zk_int_get(instance, ZK_OBJECT_OWNER, &value);
    zk_string_set(instance, ZK_OBJECT_ACTION, "create color red");
    /* The cell travels as raw bytes, hence the cast and the explicit size. */
    zk_data_set(instance, ZK_TERRAIN_NODE_DATA, sizeof cell, (const char*)&cell);
    if (zk_string(instance, ZK_OBJECT_ACTION)[0] != 'c')
        value = -2;
    zk_destroy(instance);
    return value;
}
