// REST resources of the session layer and NET/ROM, in the web server's shape.
#pragma once

// "/api/v1/sessions": GET (filters from the query) and DELETE.
void sessions_api_register();
// "/api/v1/netrom/": GET of nodes, routes and circuits; read-only.
void netrom_api_register();
